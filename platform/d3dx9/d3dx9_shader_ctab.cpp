/*
 * Converts between ConstantTableInfo and the token payload that carries it inside compiled shader
 * code. Building goes through one growing byte buffer: fixed-size records are reserved first and
 * patched with offsets once the variable-length data behind them has been placed. Parsing works on
 * a bounds-checked view of the same bytes, and the search over a whole token stream hands the
 * first tagged comment to that parser. Both directions count offsets from the byte after the tag,
 * so their layouts must change together.
 */
#include "d3dx9_shader_ctab.h"

#include <cstring>

#include "sm1_tokens.h"

namespace d3dx9 {

namespace {

constexpr std::uint32_t kHeaderSize = 28;
constexpr std::uint32_t kEntrySize = 20;
constexpr std::uint32_t kTypeSize = 16;

class Writer {
 public:
  std::uint32_t Size() const { return static_cast<std::uint32_t>(bytes_.size()); }
  void U16(std::uint16_t v) { Raw(&v, 2); }
  void U32(std::uint32_t v) { Raw(&v, 4); }
  void Raw(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  // Overwrites four bytes that are already in the buffer and does not grow it. Callers keep
  // offsets, not pointers, because a later append may move the vector's storage.
  void PatchU32(std::uint32_t at, std::uint32_t v) { std::memcpy(&bytes_[at], &v, 4); }
  // Appends the text with its terminating zero, pads the buffer to a multiple of four and returns
  // where the text starts. From an aligned start "abc" takes 4 bytes and "abcd" takes 8, so the
  // next record is aligned again.
  std::uint32_t String(const std::string& s) {
    const std::uint32_t at = Size();
    Raw(s.c_str(), s.size() + 1);
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    return at;
  }
  std::vector<unsigned char>& Bytes() { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

class Reader {
 public:
  explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  bool U16(std::uint32_t at, std::uint16_t& v) const { return Read(at, &v, 2); }
  bool U32(std::uint32_t at, std::uint32_t& v) const { return Read(at, &v, 4); }
  bool Read(std::uint32_t at, void* out, std::size_t n) const {
    // Comparing n with the bytes left after at, instead of adding the two, keeps a huge offset
    // from wrapping round and passing the check.
    if (at > bytes_.size() || n > bytes_.size() - at) return false;
    std::memcpy(out, bytes_.data() + at, n);
    return true;
  }
  bool String(std::uint32_t at, std::string& out) const {
    if (at >= bytes_.size()) return false;
    const auto* begin = bytes_.data() + at;
    // The terminator has to lie inside the view; text that reaches the end without one is refused.
    const void* nul = std::memchr(begin, 0, bytes_.size() - at);
    if (nul == nullptr) return false;
    out.assign(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - begin));
    return true;
  }

 private:
  std::span<const unsigned char> bytes_;
};

}  // namespace

std::vector<std::uint32_t> BuildConstantTable(const ConstantTableInfo& table) {
  Writer w;
  const auto count = static_cast<std::uint32_t>(table.constants.size());
  // Header, patched once the offsets are known.
  w.U32(kHeaderSize);
  w.U32(0);  // creator
  w.U32(table.version);
  w.U32(count);
  w.U32(kHeaderSize);  // entries follow the header
  w.U32(0);            // flags
  w.U32(0);            // target
  const std::uint32_t entries = w.Size();
  for (std::uint32_t i = 0; i < count; ++i) {
    for (std::uint32_t k = 0; k < kEntrySize / 4; ++k) w.U32(0);
  }
  // Each pass appends type, name and defaults, then fills in the entry reserved above. A single
  // constant "a" with one register of defaults gives entry 28, type 48, name 64, defaults 68.
  for (std::uint32_t i = 0; i < count; ++i) {
    const ConstantInfo& c = table.constants[i];
    const std::uint32_t entry = entries + i * kEntrySize;
    const std::uint32_t type = w.Size();
    w.U16(c.parameterClass);
    w.U16(c.parameterType);
    w.U16(c.rows);
    w.U16(c.columns);
    w.U16(c.elements);
    w.U16(0);  // struct members
    w.U32(0);  // member info
    const std::uint32_t name = w.String(c.name);
    // Offset 0 is the header itself, so it is free to mean "no defaults"; the parser tests for it.
    std::uint32_t defaults = 0;
    if (!c.defaults.empty()) {
      defaults = w.Size();
      w.Raw(c.defaults.data(), c.defaults.size() * sizeof(float));
    }
    w.PatchU32(entry, name);
    // Two 16-bit fields share this word, the set in the low half. Set 2 with index 5 gives
    // 0x00050002, which the parser reads back as 16-bit values at entry + 4 and entry + 6 in
    // little-endian order.
    const std::uint32_t setAndIndex = c.registerSet | (std::uint32_t{c.registerIndex} << 16);
    const std::uint32_t countAndReserved = c.registerCount;
    w.PatchU32(entry + 4, setAndIndex);
    w.PatchU32(entry + 8, countAndReserved);
    w.PatchU32(entry + 12, type);
    w.PatchU32(entry + 16, defaults);
  }
  // The string is appended before PatchU32 runs, so the patch goes to the buffer after any move of
  // its storage.
  w.PatchU32(24, w.String(table.target));
  w.PatchU32(4, w.String(table.creator));
  // The braces make this a one-element list holding the tag, not a vector of that length.
  std::vector<std::uint32_t> payload{kCtabFourCc};
  auto& bytes = w.Bytes();
  while (bytes.size() % 4 != 0) bytes.push_back(0);
  const std::size_t start = payload.size();
  payload.resize(start + bytes.size() / 4);
  std::memcpy(payload.data() + start, bytes.data(), bytes.size());
  return payload;
}

std::optional<ConstantTableInfo> ParseConstantTable(std::span<const std::uint32_t> payload, std::string* error) {
  // Gives all failures below the same prefix and return value; a caller that passes no error
  // string still gets nullopt.
  auto fail = [&](std::string message) -> std::optional<ConstantTableInfo> {
    if (error != nullptr) *error = "constant table: " + std::move(message);
    return std::nullopt;
  };
  if (payload.empty() || payload[0] != kCtabFourCc) return fail("missing the 'CTAB' tag");
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(payload.data() + 1),
                                             (payload.size() - 1) * sizeof(std::uint32_t));
  Reader r(bytes);
  std::uint32_t size = 0, creator = 0, version = 0, count = 0, entries = 0, flags = 0, target = 0;
  if (!r.U32(0, size) || !r.U32(4, creator) || !r.U32(8, version) || !r.U32(12, count) || !r.U32(16, entries) ||
      !r.U32(20, flags) || !r.U32(24, target)) {
    return fail("header runs past the end");
  }
  if (size != kHeaderSize) return fail("header size " + std::to_string(size) + ", expected 28");
  // Bounds the loop and the entry arithmetic by the payload's real size before any entry is read.
  if (count > bytes.size() / kEntrySize) return fail(std::to_string(count) + " constants do not fit");
  ConstantTableInfo table;
  table.version = version;
  if (!r.String(creator, table.creator)) return fail("bad creator offset");
  if (!r.String(target, table.target)) return fail("bad target offset");
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t at = entries + i * kEntrySize;
    std::uint32_t name = 0, type = 0, defaults = 0;
    std::uint16_t set = 0, index = 0, registers = 0;
    if (!r.U32(at, name) || !r.U16(at + 4, set) || !r.U16(at + 6, index) || !r.U16(at + 8, registers) ||
        !r.U32(at + 12, type) || !r.U32(at + 16, defaults)) {
      return fail("constant " + std::to_string(i) + " runs past the end");
    }
    ConstantInfo c;
    c.registerSet = set;
    c.registerIndex = index;
    c.registerCount = registers;
    if (!r.String(name, c.name)) return fail("bad name offset of constant " + std::to_string(i));
    if (!r.U16(type, c.parameterClass) || !r.U16(type + 2, c.parameterType) || !r.U16(type + 4, c.rows) ||
        !r.U16(type + 6, c.columns) || !r.U16(type + 8, c.elements)) {
      return fail("bad type offset of '" + c.name + "'");
    }
    if (defaults != 0) {
      // The stored table has no length for the defaults; it follows from the register count at
      // four floats each, so 3 registers mean 12 floats or 48 bytes.
      c.defaults.resize(std::size_t{registers} * 4);
      if (!r.Read(defaults, c.defaults.data(), c.defaults.size() * sizeof(float))) {
        return fail("default value of '" + c.name + "' runs past the end");
      }
    }
    table.constants.push_back(std::move(c));
  }
  return table;
}

std::optional<ConstantTableInfo> FindConstantTable(const std::uint32_t* tokens, std::size_t maxTokens, std::string* error) {
  if (tokens == nullptr || maxTokens == 0) {
    if (error != nullptr) *error = "no code";
    return std::nullopt;
  }
  // The decoder walks instruction by instruction, so def values and parameters are never
  // mistaken for comment tokens.
  const sm1::DecodeResult decoded = sm1::Decode(std::span<const std::uint32_t>(tokens, maxTokens));
  if (!decoded.shader) {
    if (error != nullptr) *error = decoded.error;
    return std::nullopt;
  }
  // The first comment with the tag decides the result: if it is damaged, its error is returned and
  // later comments are not tried.
  for (const auto& payload : decoded.shader->comments) {
    if (!payload.empty() && payload[0] == kCtabFourCc) return ParseConstantTable(payload, error);
  }
  if (error != nullptr) *error = "the code has no constant table";
  return std::nullopt;
}

std::vector<ConstantInfo> ConstantsOfUniforms(std::span<const hlsl::UniformDecl> uniforms) {
  std::vector<ConstantInfo> constants;
  for (const hlsl::UniformDecl& u : uniforms) {
    // registerSet is not copied from the uniform and keeps its default of 2.
    ConstantInfo c;
    c.name = u.name;
    c.registerIndex = u.base;
    c.registerCount = u.count;
    c.parameterClass = u.parameterClass;
    c.parameterType = u.parameterType;
    c.rows = u.rows;
    c.columns = u.columns;
    c.elements = u.elements;
    c.defaults = u.defaults;
    constants.push_back(std::move(c));
  }
  return constants;
}

}  // namespace d3dx9
