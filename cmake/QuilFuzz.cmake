# libFuzzer targets that see the code they feed (Clang only).
#
# A fuzz target linked against a library as it is normally built sees only the branches of its
# own entry file: libFuzzer then mutates blind. quil_add_fuzz_target links instead a copy of each
# library it feeds, and of every project library below it, compiled with coverage
# instrumentation and the address and undefined-behaviour sanitizers. The copies are made from
# the targets' own properties (sources, include directories, definitions, link libraries), so
# they follow the libraries wherever their files move.

set(QUIL_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)

# The name of the instrumented copy of `library` (made on first use), or the item itself when it
# is not a library of this project (imported packages, interface targets, plain flags).
function(quil_fuzz_copy library out_var)
  string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" name "${library}")
  # pkg-config's imported targets are seen only in the folder that found them: found again
  # here, with the arguments that folder used, for the copies made in this folder.
  if(name MATCHES "^PkgConfig::(.+)$" AND NOT TARGET "${name}")
    set(prefix ${CMAKE_MATCH_1})
    if(NOT DEFINED __pkg_config_arguments_${prefix})
      message(FATAL_ERROR "quil_fuzz_copy: ${name} was not found through pkg_check_modules")
    endif()
    pkg_check_modules(${prefix} ${__pkg_config_arguments_${prefix}})
  endif()
  if(NOT TARGET "${name}")
    set(${out_var} "${library}" PARENT_SCOPE)
    return()
  endif()
  get_target_property(imported ${name} IMPORTED)
  get_target_property(type ${name} TYPE)
  if(imported OR NOT type MATCHES "^(STATIC|OBJECT)_LIBRARY$")
    set(${out_var} "${library}" PARENT_SCOPE)
    return()
  endif()
  set(copy ${name}_fuzzcov)
  if(NOT TARGET ${copy})
    get_target_property(source_dir ${name} SOURCE_DIR)
    get_target_property(sources ${name} SOURCES)
    set(absolute_sources)
    foreach(source IN LISTS sources)
      if(IS_ABSOLUTE "${source}" OR source MATCHES "^\\$<")
        list(APPEND absolute_sources "${source}")
      else()
        list(APPEND absolute_sources "${source_dir}/${source}")
      endif()
    endforeach()
    add_library(${copy} STATIC ${absolute_sources})
    # Per-file flags (an instruction set for one kernel, say) belong to the folder that set
    # them; the same flags are given to the files here.
    foreach(source IN LISTS absolute_sources)
      foreach(property IN ITEMS COMPILE_OPTIONS COMPILE_DEFINITIONS INCLUDE_DIRECTORIES)
        get_source_file_property(value "${source}" DIRECTORY "${source_dir}" ${property})
        if(value)
          set_source_files_properties("${source}" PROPERTIES ${property} "${value}")
        endif()
      endforeach()
    endforeach()
    foreach(property IN ITEMS INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
                              INTERFACE_COMPILE_DEFINITIONS COMPILE_OPTIONS CXX_STANDARD)
      get_target_property(value ${name} ${property})
      if(value)
        set_property(TARGET ${copy} PROPERTY ${property} "${value}")
      endif()
    endforeach()
    # Link libraries, the project's own replaced by their copies so that no original object
    # file is linked beside its instrumented twin.
    foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(items ${name} ${property})
      set(mapped)
      foreach(item IN LISTS items)
        if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
          quil_fuzz_copy("${CMAKE_MATCH_1}" item_copy)
          list(APPEND mapped "$<LINK_ONLY:${item_copy}>")
        elseif(item)
          quil_fuzz_copy("${item}" item_copy)
          list(APPEND mapped "${item_copy}")
        endif()
      endforeach()
      set_property(TARGET ${copy} PROPERTY ${property} "${mapped}")
    endforeach()
    target_compile_options(${copy} PRIVATE ${QUIL_FUZZ_FLAGS})
    set_target_properties(${copy} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  set(${out_var} ${copy} PARENT_SCOPE)
endfunction()

# quil_add_fuzz_target(NAME SOURCES file.cpp... FEEDS library... [LIBS other...])
# Builds the libFuzzer executable NAME (excluded from the default build; `--target NAME`)
# from SOURCES, linked with instrumented copies of the FEEDS libraries.
function(quil_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;FEEDS;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set(copies)
  foreach(library IN LISTS ARG_FEEDS)
    quil_fuzz_copy(${library} copy)
    list(APPEND copies ${copy})
  endforeach()
  target_compile_options(${name} PRIVATE ${QUIL_FUZZ_FLAGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${copies} ${ARG_LIBS} quil_warnings)
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY QUIL_FUZZ_TARGETS ${name})
endfunction()
