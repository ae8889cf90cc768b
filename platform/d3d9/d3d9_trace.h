// Text of traced calls: "Name arg arg ...", one call a line. Arguments are written so that a
// reader can tell them apart at a glance: enum names, floats in shortest exact form, matrices
// as [row; row; row; row], resources as kind#id, null pointers as "null".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "d3d9.h"

namespace d3d9 {

std::string TraceFloat(float value);
std::string TraceHex(DWORD value);
std::string TraceMatrix(const D3DMATRIX* matrix);
std::string TraceViewport(const D3DVIEWPORT9* viewport);
std::string TraceMaterial(const D3DMATERIAL9* material);
std::string TraceResource(const char* kind, std::uint64_t id);  // id 0: "null"

class TraceBuilder {
 public:
  explicit TraceBuilder(std::string_view name) : line_(name) {}
  TraceBuilder& Arg(std::string_view text) {
    line_ += ' ';
    line_ += text;
    return *this;
  }
  TraceBuilder& Arg(const char* text) { return Arg(std::string_view(text != nullptr ? text : "null")); }
  TraceBuilder& Arg(const std::string& text) { return Arg(std::string_view(text)); }
  TraceBuilder& Arg(unsigned value) { return Arg(std::to_string(value)); }
  TraceBuilder& Arg(int value) { return Arg(std::to_string(value)); }
  TraceBuilder& Arg(float value) { return Arg(TraceFloat(value)); }
  const std::string& Line() const { return line_; }

 private:
  std::string line_;
};

}  // namespace d3d9
