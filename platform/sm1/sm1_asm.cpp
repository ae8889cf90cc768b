/*
 * Turns the text of a vs_1_1 or ps_1_1 to ps_1_4 shader into decoded instructions, or into
 * diagnostics with a line and column. Assemble blanks out comments and walks the text line by
 * line; a LineParser built for the line turns its operands into registers, masks, swizzles,
 * modifiers and numbers. Errors collect in one shared list and the walk goes on, so a single run
 * can report several. The version has to come first, since it decides which opcodes and registers
 * exist. Validate runs only on a text that parsed without errors, and the shader is handed out
 * only if it reports nothing.
 */
#include <cctype>
#include <charconv>
#include <optional>

#include "sm1_text.h"

namespace sm1 {

namespace {

// Works byte by byte, so the result is as long as the input; ParseRegister and ParseSrc rely on
// that to use offsets in the lowered copy on the original text.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The cast to unsigned char comes first because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// '\n' is left out because Assemble has already split the text there. '\r' is in, so lines ending
// in "\r\n" parse like those ending in "\n".
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Replaces comments with spaces, keeping every newline and column where it was.
std::string StripComments(std::string_view source) {
  std::string out(source);
  std::size_t i = 0;
  while (i < out.size()) {
    if (out[i] == ';' || (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '/')) {
      // Stops on the newline without blanking it, so the line count stays true.
      while (i < out.size() && out[i] != '\n') {
        out[i++] = ' ';
      }
    } else if (out[i] == '/' && i + 1 < out.size() && out[i + 1] == '*') {
      while (i < out.size() && !(out[i] == '*' && i + 1 < out.size() && out[i + 1] == '/')) {
        // Newlines inside a block comment survive, so a comment over three lines still counts as
        // three lines in later diagnostics.
        if (out[i] != '\n') out[i] = ' ';
        ++i;
      }
      // False when the comment is not closed before the end of the text; everything from its start
      // is then blank and there is no terminator to step over.
      if (i < out.size()) {
        out[i] = ' ';
        out[i + 1] = ' ';
        i += 2;
      }
    } else {
      ++i;
    }
  }
  return out;
}

// Accepts exactly six characters with the same separator twice, such as "vs.1.1" or "ps_1_4";
// "ps.1_4" is no version. The letters must already be lower case, which Assemble sees to.
std::optional<Version> ParseVersion(std::string_view name) {
  if (name.size() != 6 || (name[2] != '.' && name[2] != '_') || name[4] != name[2] || name[3] != '1') {
    return std::nullopt;
  }
  const std::string_view kind = name.substr(0, 2);
  const char minor = name[5];
  if (kind == "vs" && minor == '1') {
    return Version::Vs11();
  }
  if (kind == "ps" && minor >= '1' && minor <= '4') {
    return Version::Ps(static_cast<std::uint8_t>(minor - '0'));
  }
  return std::nullopt;
}

// One operand, trimmed of outer spaces. The text is a view into Assemble's comment-free copy, so
// it must not outlive that string; the column counts from 1 and is used for every error about the
// operand.
struct Operand {
  std::string_view text;
  std::uint32_t column = 0;
};

// Parses the operands of one line for one version. It keeps a reference to the caller's
// diagnostics list, so an instance must not outlive it, and the parse functions report through
// Error before they signal failure.
class LineParser {
 public:
  LineParser(const Version& version, std::uint32_t line, std::vector<Diagnostic>& diagnostics)
      : version_(version), line_(line), diagnostics_(diagnostics) {}

  // Returns false so that a failing bool parser can report and leave in one statement, as in
  // "return Error(...)".
  bool Error(std::uint32_t column, std::string message) {
    diagnostics_.push_back({line_, column, std::move(message)});
    return false;
  }

  // Register name at the start of `text` (after modifiers were taken off). Sets `consumed`.
  bool ParseRegister(std::string_view text, std::uint32_t column, RegType& type, std::uint16_t& index,
                     bool& relative, std::size_t& consumed) {
    // Matching ignores case on this copy, while messages quote the original text.
    const std::string lower = Lower(text);
    relative = false;
    // Reads at most five digits from `from` and leaves `end` behind the last one. The limit keeps
    // the value at or below 99999, so it cannot overflow; a sixth digit stays unconsumed and the
    // caller rejects it as unexpected text.
    auto digits = [&](std::size_t from, std::size_t& end) -> std::optional<unsigned> {
      end = from;
      unsigned value = 0;
      while (end < lower.size() && std::isdigit(static_cast<unsigned char>(lower[end])) && end - from < 5) {
        value = value * 10 + static_cast<unsigned>(lower[end] - '0');
        ++end;
      }
      if (end == from) return std::nullopt;
      return value;
    };
    std::size_t end = 0;
    // The relative form is tried before the name table, where "c" must be followed directly by a
    // digit and so would not match "c[".
    if (lower.rfind("c[", 0) == 0) {
      const std::size_t close = lower.find(']');
      if (close == std::string::npos) {
        return Error(column, "missing ']' in relative constant");
      }
      if (version_.IsPixel()) {
        return Error(column, "relative addressing is not available in " + version_.Name());
      }
      // With the spaces gone, the loop below reads the terms in whatever order they come: "a0.x +
      // 3" and "3 + a0.x" both give offset 3, and "a0.x + 3 + 2" gives 5.
      std::string inner;
      for (char c : lower.substr(2, close - 2)) {
        if (!IsSpace(c)) inner += c;
      }
      unsigned offset = 0;
      bool haveAddress = false;
      std::size_t p = 0;
      while (p < inner.size()) {
        if (inner.compare(p, 4, "a0.x") == 0) {
          haveAddress = true;
          p += 4;
        } else if (std::isdigit(static_cast<unsigned char>(inner[p]))) {
          std::size_t q = p;
          unsigned value = 0;
          while (q < inner.size() && std::isdigit(static_cast<unsigned char>(inner[q])) && q - p < 5) {
            value = value * 10 + static_cast<unsigned>(inner[q] - '0');
            ++q;
          }
          offset += value;
          p = q;
        } else if (inner[p] == '+') {
          ++p;
        } else {
          return Error(column, "expected c[a0.x + n]");
        }
      }
      // A bracket without the address register is refused, so c[5] is an error and the plain form
      // c5 has to be used.
      if (!haveAddress) {
        return Error(column, "expected c[a0.x + n]");
      }
      type = RegType::Const;
      index = static_cast<std::uint16_t>(offset);
      relative = true;
      // Counts the bracket too, so that the caller goes on at a swizzle or modifier behind it.
      consumed = close + 1;
      return true;
    }
    // A register name and what it maps to. If `numbered` is set, digits must follow and give the
    // index; otherwise `fixed` is the index.
    struct Named {
      const char* name;
      RegType type;
      bool numbered;
      std::uint16_t fixed;
    };
    const Named names[] = {
        {"opos", RegType::RastOut, false, kRastPos}, {"ofog", RegType::RastOut, false, kRastFog},
        {"opts", RegType::RastOut, false, kRastPts}, {"od", RegType::AttrOut, true, 0},
        {"ot", RegType::TexCrdOut, true, 0},         {"r", RegType::Temp, true, 0},
        {"v", RegType::Input, true, 0},              {"c", RegType::Const, true, 0},
        {"t", kTexture, true, 0},                    {"a", RegType::Addr, true, 0},
    };
    for (const Named& n : names) {
      const std::size_t len = std::char_traits<char>::length(n.name);
      if (lower.compare(0, len, n.name) != 0) continue;
      if (!n.numbered) {
        type = n.type;
        index = n.fixed;
        consumed = len;
      } else {
        const auto value = digits(len, end);
        // A letter without a number is no match, so "c.x" runs through the rest of the table and
        // ends in the "expected a register" error.
        if (!value) continue;
        type = n.type;
        // Clamped before narrowing to 16 bits: without it c65536 would wrap round and read as c0.
        index = static_cast<std::uint16_t>(std::min(*value, 2047u));
        consumed = end;
      }
      const bool outputs = type == RegType::RastOut || type == RegType::AttrOut || type == RegType::TexCrdOut;
      // The test on the letter covers the address register, and the type test covers the vertex
      // outputs. By now type, index and consumed are already written, so callers must not use them
      // after a false return.
      if (version_.IsPixel() && (outputs || n.name[0] == 'a')) {
        return Error(column, "register '" + std::string(text.substr(0, consumed)) + "' does not exist in " + version_.Name());
      }
      if (!version_.IsPixel() && n.name[0] == 't') {
        return Error(column, "register '" + std::string(text.substr(0, consumed)) + "' does not exist in vs_1_1");
      }
      return true;
    }
    return Error(column, "expected a register, found '" + std::string(text) + "'");
  }

  // Builds a bit per channel, x in bit 0 to w in bit 3: "xz" gives 1 | 4 = 5. Returns nothing
  // after reporting an error.
  std::optional<std::uint8_t> ParseMask(std::string_view letters, std::uint32_t column) {
    std::uint8_t mask = 0;
    int last = -1;
    for (char ch : Lower(letters)) {
      const int c = Channel(ch);
      if (c < 0) {
        Error(column, "unknown write mask component '" + std::string(1, ch) + "'");
        return std::nullopt;
      }
      // Comparing with <= refuses repeats as well as wrong order, so "xx" fails like "yx", and no
      // more than four letters can pass.
      if (c <= last) {
        Error(column, "write mask components must be in x, y, z, w order");
        return std::nullopt;
      }
      last = c;
      mask = static_cast<std::uint8_t>(mask | (1u << c));
    }
    return mask;
  }

  // Fills missing components with the last one given: "x" reads as xxxx and "xy" as xyyy.
  std::optional<std::uint8_t> ParseSwizzle(std::string_view letters, std::uint32_t column) {
    if (letters.empty() || letters.size() > 4) {
      Error(column, "a swizzle has one to four components");
      return std::nullopt;
    }
    unsigned comps[4];
    for (std::size_t i = 0; i < 4; ++i) {
      // The index is held at the last letter, which is why empty text has to be refused above:
      // size() - 1 would wrap.
      const char ch = static_cast<char>(std::tolower(static_cast<unsigned char>(letters[std::min(i, letters.size() - 1)])));
      const int c = Channel(ch);
      if (c < 0) {
        Error(column, "unknown swizzle component '" + std::string(1, ch) + "'");
        return std::nullopt;
      }
      comps[i] = static_cast<unsigned>(c);
    }
    return MakeSwizzle(comps[0], comps[1], comps[2], comps[3]);
  }

  // Maps colour and position letters to the same channel numbers, so "rgb" and "xyz" mean the
  // same. Expects lower case; both callers lower the letter first.
  static int Channel(char c) {
    switch (c) {
      case 'x': case 'r': return 0;
      case 'y': case 'g': return 1;
      case 'z': case 'b': return 2;
      case 'w': case 'a': return 3;
      default: return -1;
    }
  }

  // Writes only the type, index and mask. Assemble has already stored the result modifiers and
  // shift in the same DstParam, so resetting it here would lose them.
  bool ParseDst(const Operand& op, DstParam& dst) {
    std::string_view text = op.text;
    RegType type{};
    std::uint16_t index = 0;
    bool relative = false;
    std::size_t consumed = 0;
    if (!ParseRegister(text, op.column, type, index, relative, consumed)) return false;
    if (relative) return Error(op.column, "a destination cannot be addressed relatively");
    dst.type = type;
    dst.index = index;
    dst.mask = kMaskAll;
    std::string_view rest = text.substr(consumed);
    if (!rest.empty()) {
      if (rest[0] != '.') return Error(op.column, "unexpected '" + std::string(rest) + "' after the destination register");
      const auto mask = ParseMask(rest.substr(1), op.column);
      if (!mask) return false;
      dst.mask = *mask;
    }
    return true;
  }

  // Reads a sign, then "1-", then the register, then a swizzle and one "_" modifier in either
  // order: "-r0_bx2.x" and "-r0.x_bx2" give the same result. The sign and suffix are merged into
  // one SrcMod at the end, since that field holds both.
  bool ParseSrc(const Operand& op, SrcParam& src) {
    std::string_view text = op.text;
    bool negate = false;
    bool complement = false;
    if (!text.empty() && text[0] == '-') {
      negate = true;
      text = Trim(text.substr(1));
    }
    // A '1' counts only with a '-' behind it. Otherwise the text is left whole and ParseRegister
    // rejects it, as no register starts with a digit.
    if (!text.empty() && text[0] == '1') {
      std::string_view rest = Trim(text.substr(1));
      if (!rest.empty() && rest[0] == '-') {
        complement = true;
        text = Trim(rest.substr(1));
      }
    }
    RegType type{};
    std::uint16_t index = 0;
    bool relative = false;
    std::size_t consumed = 0;
    if (!ParseRegister(text, op.column, type, index, relative, consumed)) return false;
    // Overwrites the whole parameter, so whatever the suffixes below do not set keeps these
    // defaults.
    src = SrcParam{type, index, kIdentitySwizzle, SrcMod::None, relative};
    std::string rest = Lower(text.substr(consumed));
    std::string suffix;
    bool haveSwizzle = false;
    // Each pass takes one suffix off the front. Modifier names may hold digits, as in bx2, while a
    // swizzle is letters only; both stop at '_' or '.', where the next suffix starts.
    while (!rest.empty()) {
      if (rest[0] == '_') {
        std::size_t end = 1;
        while (end < rest.size() && std::isalnum(static_cast<unsigned char>(rest[end]))) ++end;
        if (!suffix.empty()) return Error(op.column, "a source takes one modifier");
        suffix = rest.substr(1, end - 1);
        rest = rest.substr(end);
      } else if (rest[0] == '.' && !haveSwizzle) {
        std::size_t end = 1;
        while (end < rest.size() && std::isalpha(static_cast<unsigned char>(rest[end]))) ++end;
        const auto swizzle = ParseSwizzle(rest.substr(1, end - 1), op.column);
        if (!swizzle) return false;
        src.swizzle = *swizzle;
        haveSwizzle = true;
        rest = rest.substr(end);
      } else {
        return Error(op.column, "unexpected '" + rest + "' in source operand");
      }
    }
    SrcMod mod = SrcMod::None;
    if (suffix.empty()) {
      mod = negate ? SrcMod::Neg : SrcMod::None;
    } else if (suffix == "bias") {
      mod = negate ? SrcMod::BiasNeg : SrcMod::Bias;
    } else if (suffix == "bx2") {
      mod = negate ? SrcMod::SignNeg : SrcMod::Sign;
    } else if (suffix == "x2") {
      mod = negate ? SrcMod::X2Neg : SrcMod::X2;
    } else if (suffix == "abs") {
      mod = negate ? SrcMod::AbsNeg : SrcMod::Abs;
    } else if (suffix == "dz" || suffix == "db") {
      mod = SrcMod::Dz;
    } else if (suffix == "dw" || suffix == "da") {
      mod = SrcMod::Dw;
    } else {
      return Error(op.column, "unknown source modifier '_" + suffix + "'");
    }
    // The branches for these two ignore the sign, so it has to be refused here or "-r0_dz" would
    // silently lose its minus.
    if ((mod == SrcMod::Dz || mod == SrcMod::Dw) && negate) {
      return Error(op.column, "_dz and _dw cannot be negated");
    }
    if (complement) {
      // A leading '-' has become Neg by now, so "-1-r0" is refused here too.
      if (mod != SrcMod::None) return Error(op.column, "1-x cannot be combined with another source modifier");
      mod = SrcMod::Comp;
    }
    src.modifier = mod;
    return true;
  }

  static std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    return s;
  }

  // std::from_chars takes neither a leading '+' nor an 'f' suffix, so both are removed first:
  // "+1.5f" is read as "1.5". It does not depend on the locale, unlike strtof.
  bool ParseFloat(const Operand& op, float& value) {
    std::string_view text = op.text;
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (!text.empty() && (text.back() == 'f' || text.back() == 'F')) text.remove_suffix(1);
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The second test demands that the whole text was used, so "1.0x" fails instead of reading as
    // 1.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
      return Error(op.column, "expected a number, found '" + std::string(op.text) + "'");
    }
    return true;
  }

 private:
  Version version_;
  std::uint32_t line_;
  std::vector<Diagnostic>& diagnostics_;
};

}  // namespace

// Each bad line is reported and skipped. Instructions that parse are still added after an error,
// but they are handed out only if the whole text is free of errors.
AssembleResult Assemble(std::string_view source) {
  AssembleResult result;
  const std::string text = StripComments(source);
  std::optional<Version> version;
  Shader shader;
  std::vector<Diagnostic>& diagnostics = result.diagnostics;
  std::size_t lineStart = 0;
  std::uint32_t lineNumber = 0;
  // The <= lets an empty text or the empty piece after a final newline take one harmless pass.
  // lineStart then becomes size() + 1, which ends the loop.
  while (lineStart <= text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    ++lineNumber;
    const std::string_view line(text.data() + lineStart, lineEnd - lineStart);
    // Keeps the start of this line for columnOf, because lineStart moves on to the next line right
    // after.
    const std::size_t base = lineStart;
    lineStart = lineEnd + 1;
    auto columnOf = [&](const char* p) { return static_cast<std::uint32_t>(p - (text.data() + base)) + 1; };

    std::size_t p = 0;
    while (p < line.size() && IsSpace(line[p])) ++p;
    if (p == line.size()) continue;
    // Used only for errors before the version is settled, whose text does not depend on it; the
    // operands are parsed by `lp` below, built with the real version.
    LineParser parser(version.value_or(Version::Vs11()), lineNumber, diagnostics);
    Instruction in;
    in.line = lineNumber;
    in.column = static_cast<std::uint32_t>(p) + 1;
    if (line[p] == '+') {
      in.coissue = true;
      ++p;
      while (p < line.size() && IsSpace(line[p])) ++p;
    }
    // The name takes in '.' and '_', so that "vs.1.1" and "mul_x2_sat" each come out as one word.
    const std::size_t nameStart = p;
    while (p < line.size() && (std::isalnum(static_cast<unsigned char>(line[p])) || line[p] == '_' || line[p] == '.')) ++p;
    const std::string mnemonic = Lower(line.substr(nameStart, p - nameStart));
    const std::uint32_t nameColumn = static_cast<std::uint32_t>(nameStart) + 1;
    if (mnemonic.empty()) {
      parser.Error(nameColumn, "expected an instruction, found '" + std::string(1, line[p]) + "'");
      continue;
    }
    if (const auto v = ParseVersion(mnemonic)) {
      if (version) {
        parser.Error(nameColumn, "a second version line");
      } else if (in.coissue) {
        parser.Error(nameColumn, "the version line cannot be co-issued");
      }
      // The first version stays in force after a second one is reported, so the lines below are
      // still checked against it.
      version = version.value_or(*v);
      shader.version = *version;
      if (!LineParser::Trim(line.substr(p)).empty()) {
        parser.Error(columnOf(line.data() + p), "unexpected text after the version");
      }
      continue;
    }
    if (!version) {
      parser.Error(nameColumn, "expected the version (vs.1.1 or ps.1.1 to ps.1.4) before '" + mnemonic + "'");
      version = Version::Vs11();  // keep checking the rest as a vertex shader
      shader.version = *version;
    }
    LineParser lp(*version, lineNumber, diagnostics);

    // Split the operands at commas outside brackets.
    std::vector<Operand> operands;
    {
      std::size_t q = p;
      while (q < line.size() && IsSpace(line[q])) ++q;
      if (q < line.size()) {
        // The end of the line acts as a last comma. A comma inside brackets does not split, so
        // "r0, c[a0.x + 1]" gives two operands; "r0," gives a second, empty one, reported below.
        int depth = 0;
        std::size_t start = q;
        for (std::size_t i = q; i <= line.size(); ++i) {
          if (i < line.size() && line[i] == '[') ++depth;
          if (i < line.size() && line[i] == ']') --depth;
          if (i == line.size() || (line[i] == ',' && depth == 0)) {
            std::string_view raw = line.substr(start, i - start);
            std::size_t lead = 0;
            while (lead < raw.size() && IsSpace(raw[lead])) ++lead;
            // Skips the leading spaces, so the column points at the operand itself.
            operands.push_back({LineParser::Trim(raw), static_cast<std::uint32_t>(start + lead) + 1});
            start = i + 1;
          }
        }
      }
    }
    for (const Operand& op : operands) {
      if (op.text.empty()) {
        lp.Error(op.column, "empty operand");
      }
    }

    // Mnemonic and result modifiers.
    std::vector<std::string> parts;
    {
      // "mul_x2_sat" becomes "mul", "x2", "sat". There is at least one part, so parts[0] exists.
      std::size_t start = 0;
      while (true) {
        const std::size_t us = mnemonic.find('_', start);
        parts.push_back(mnemonic.substr(start, us == std::string::npos ? std::string::npos : us - start));
        if (us == std::string::npos) break;
        start = us + 1;
      }
    }
    // Handled apart from the opcode table because its suffix is a usage, not a result modifier.
    if (parts[0] == "dcl") {
      in.opcode = Opcode::Dcl;
      in.hasDst = true;
      if (version->IsPixel()) {
        lp.Error(nameColumn, "dcl is not available in " + version->Name());
        continue;
      }
      if (parts.size() != 2) {
        lp.Error(nameColumn, "expected dcl_<usage>, e.g. dcl_position");
        continue;
      }
      std::string usage = parts[1];
      // Splits trailing digits off the usage: "texcoord3" becomes "texcoord" and 3. Without digits
      // usageIndex keeps its default.
      std::size_t digitsAt = usage.size();
      while (digitsAt > 0 && std::isdigit(static_cast<unsigned char>(usage[digitsAt - 1]))) --digitsAt;
      const auto code = UsageFromName(usage.substr(0, digitsAt));
      if (!code) {
        lp.Error(nameColumn, "unknown dcl usage '" + usage.substr(0, digitsAt) + "'");
        continue;
      }
      in.usage = *code;
      if (digitsAt < usage.size()) {
        // Taking at most three digits keeps std::stoi within the range of int, so it cannot throw
        // on a long number.
        const int indexValue = std::stoi(usage.substr(digitsAt, 3));
        if (indexValue > 15) {
          lp.Error(nameColumn, "usage index " + std::to_string(indexValue) + " is above 15");
          continue;
        }
        in.usageIndex = static_cast<std::uint8_t>(indexValue);
      }
      if (operands.size() != 1) {
        lp.Error(nameColumn, "dcl takes 1 operand, found " + std::to_string(operands.size()));
        continue;
      }
      if (lp.ParseDst(operands[0], in.dst)) {
        shader.instructions.push_back(in);
      }
      continue;
    }
    const OpcodeInfo* info = FindOpcodeByName(parts[0], *version);
    if (info == nullptr || info->opcode == Opcode::Dcl) {
      // A second lookup over all versions, only to tell an instruction of another version from a
      // misspelt one.
      if (FindOpcodeByNameAnyVersion(parts[0]) != nullptr) {
        lp.Error(nameColumn, "'" + parts[0] + "' is not available in " + version->Name());
      } else {
        lp.Error(nameColumn, "unknown instruction '" + parts[0] + "'");
      }
      continue;
    }
    in.opcode = info->opcode;
    in.hasDst = info->hasDst;
    in.srcCount = info->srcCount;
    bool ok = true;
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const std::string& m = parts[i];
      // The first three set bits that add up. The others store a power of two in shift: x8 is 3
      // and d8 is -3.
      if (m == "sat") in.dst.modifiers |= kSaturate;
      else if (m == "pp") in.dst.modifiers |= kPartialPrecision;
      else if (m == "centroid") in.dst.modifiers |= kCentroid;
      else if (m == "x2") in.dst.shift = 1;
      else if (m == "x4") in.dst.shift = 2;
      else if (m == "x8") in.dst.shift = 3;
      else if (m == "d2") in.dst.shift = -1;
      else if (m == "d4") in.dst.shift = -2;
      else if (m == "d8") in.dst.shift = -3;
      else {
        lp.Error(nameColumn, "unknown instruction modifier '_" + m + "'");
        ok = false;
      }
    }
    if (!ok) continue;
    if ((in.dst.modifiers != 0 || in.dst.shift != 0) && !info->hasDst) {
      lp.Error(nameColumn, std::string(info->name) + " takes no modifiers");
      continue;
    }
    if (in.opcode == Opcode::Phase) {
      if (!operands.empty()) lp.Error(nameColumn, "phase takes no operands");
      shader.instructions.push_back(in);
      continue;
    }
    // def is counted by hand: a register and four numbers, which go to in.values and not to
    // in.src.
    const std::size_t expected = in.opcode == Opcode::Def ? 5u : (info->hasDst ? 1u : 0u) + info->srcCount;
    if (operands.size() != expected) {
      lp.Error(nameColumn, std::string(info->name) + " takes " + std::to_string(expected) + " operand" +
                               (expected == 1 ? "" : "s") + ", found " + std::to_string(operands.size()));
      continue;
    }
    std::size_t next = 0;
    if (info->hasDst) {
      // The call stands left of && so that it runs even if ok is already false. Every operand of
      // the line is then checked and reported, and next keeps step; swapping the two sides would
      // break both. The same holds for the loops below.
      ok = lp.ParseDst(operands[next++], in.dst) && ok;
    }
    if (in.opcode == Opcode::Def) {
      for (unsigned i = 0; i < 4; ++i) {
        ok = lp.ParseFloat(operands[next++], in.values[i]) && ok;
      }
    } else {
      for (unsigned i = 0; i < info->srcCount; ++i) {
        ok = lp.ParseSrc(operands[next++], in.src[i]) && ok;
      }
    }
    if (ok) {
      shader.instructions.push_back(in);
    }
  }
  // A text of blank lines and comments ends up here. An instruction ahead of the version was
  // reported at its own line and set vs_1_1.
  if (!version) {
    diagnostics.push_back({1, 1, "the shader has no version line (vs.1.1 or ps.1.1 to ps.1.4)"});
  }
  // Stops before Validate, because the list lacks the instructions that failed to parse and would
  // be judged incomplete.
  if (!diagnostics.empty()) {
    return result;
  }
  // `diagnostics` refers to result.diagnostics, so this assignment already puts the findings in
  // the result. It replaces a list that is empty at this point, so nothing is lost.
  diagnostics = Validate(shader);
  if (diagnostics.empty()) {
    result.shader = std::move(shader);
  }
  return result;
}

}  // namespace sm1
