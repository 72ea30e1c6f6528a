// Compiles resources/quelo.rc with the MinGW resource compiler, then reads the compiled .res file back: the
// icon group, the version block and the manifest as a Windows build would link them into quelo.exe.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Numeric resource types as they appear in a .res entry header, and the language every entry must
// carry.
constexpr std::uint16_t kIcon = 3, kGroupIcon = 14, kVersion = 16, kManifest = 24;
constexpr std::uint16_t kEnglishUnitedStates = 1033;

// The whole file as bytes; a missing file gives an empty vector, which SetUp rejects when it is
// the .res.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads width bytes at at as a little-endian number, shifting the last byte in first: bytes 34 12
// with width 2 give 0x1234. b.at throws std::out_of_range past the end, so a short file fails the
// test instead of reading beyond it.
std::uint32_t le(const Bytes& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + i);
  return v;
}

// Rounds up to the next multiple of 4: 5 and 6 give 8, and 8 stays 8.
std::size_t align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// UTF-16 text as written by the resource compiler; every name and string here is ASCII.
std::string utf16_at(const Bytes& b, std::size_t& at) {
  // Reads 16-bit units up to the zero terminator, keeping each unit's low byte, then leaves at
  // just past the terminator so the caller can go on from there.
  std::string text;
  for (std::uint32_t unit; (unit = le(b, at, 2)) != 0; at += 2) text += static_cast<char>(unit);
  at += 2;
  return text;
}

struct Resource {
  std::uint16_t type = 0, name = 0, language = 0;
  Bytes data;
};

// A .res file is a run of entries, each a header (sizes, type, name, language) followed by its data, both
// padded to 32 bits. Types and names here are numeric: 0xFFFF followed by the number.
std::vector<Resource> parse_res(const Bytes& res) {
  std::vector<Resource> resources;
  // The loop stops once fewer than 8 bytes remain, too few for the two sizes.
  for (std::size_t at = 0; at + 8 <= res.size();) {
    // Each header starts with the data size and then the header's own size; the data begins
    // header_size bytes into the entry.
    const std::uint32_t data_size = le(res, at, 4), header_size = le(res, at + 4, 4);
    Resource r;
    // These checks fail the test but let parsing go on, so one odd entry still leaves the others
    // readable.
    EXPECT_EQ(le(res, at + 8, 2), 0xFFFFu) << "type given by name";
    r.type = le(res, at + 10, 2);
    EXPECT_EQ(le(res, at + 12, 2), 0xFFFFu) << "resource named by text";
    r.name = le(res, at + 14, 2);
    // Six bytes lie between the name and the language field.
    r.language = le(res, at + 16 + 6, 2);
    r.data.assign(res.begin() + at + header_size, res.begin() + at + header_size + data_size);
    // Entries of type 0 are not kept, so they never count among the expected kinds.
    if (r.type != 0) resources.push_back(std::move(r));
    // The next entry starts at the next 32-bit boundary after this one's data.
    at = align4(at + header_size + data_size);
  }
  return resources;
}

class CompiledResources : public testing::Test {
 protected:
  // Runs once for the suite: compiles quelo.rc twice, as a .res for the parsers below and as a
  // COFF object for the section check; the QUELO_ paths come from the build.
  static void SetUpTestSuite() {
    // One file per process: CTest runs the cases of this suite side by side.
    const std::string stem = std::string(QUELO_SCRATCH_DIR) + "/quelo-" + std::to_string(getpid());
    res_path_ = stem + ".res";
    coff_path_ = stem + ".o";
    ASSERT_STRNE(QUELO_WINDRES, "")
        << "x86_64-w64-mingw32-windres not found (Debian: binutils-mingw-w64-x86-64)";
    // Debian's MinGW binutils come without the MinGW C compiler that windres would preprocess with.
    const std::string windres = std::string("'") + QUELO_WINDRES + "' --preprocessor='" +
                                QUELO_RC_PREPROCESSOR + "' '" + QUELO_RESOURCES_DIR + "/quelo.rc' ";
    // Old outputs are removed first so a failed compile cannot leave a stale file for the tests to
    // read.
    std::remove(res_path_.c_str());
    std::remove(coff_path_.c_str());
    // windres ends with a space, so the output options follow it; a nonzero status from the shell
    // stops the suite's setup.
    ASSERT_EQ(std::system((windres + "-O res -o '" + res_path_ + "'").c_str()), 0);
    ASSERT_EQ(std::system((windres + "-O coff -o '" + coff_path_ + "'").c_str()), 0);
  }

  static void TearDownTestSuite() {
    std::remove(res_path_.c_str());
    std::remove(coff_path_.c_str());
  }

  // Each test parses the .res afresh, so none sees what another did to resources_.
  void SetUp() override {
    resources_ = parse_res(read_file(res_path_));
    ASSERT_FALSE(resources_.empty());
  }

  // The first entry with that type and name, or nullptr when there is none.
  const Resource* find(std::uint16_t type, std::uint16_t name) const {
    for (const Resource& r : resources_)
      if (r.type == type && r.name == name) return &r;
    return nullptr;
  }

  // Static so the suite's setup and teardown and every test share the two paths.
  static inline std::string res_path_, coff_path_;
  std::vector<Resource> resources_;
};

// Every entry must be US English, and the (type, name) pairs must match exactly: six icon images,
// one icon group, one version block and one manifest.
TEST_F(CompiledResources, HoldOnlyTheIconsTheVersionAndTheManifestInUsEnglish) {
  std::set<std::pair<int, int>> kinds;
  for (const Resource& r : resources_) {
    kinds.insert({r.type, r.name});
    EXPECT_EQ(r.language, kEnglishUnitedStates) << "type " << r.type << " name " << r.name;
  }
  const std::set<std::pair<int, int>> expected = {{kIcon, 1},          {kIcon, 2},    {kIcon, 3},
                                                  {kIcon, 4},          {kIcon, 5},    {kIcon, 6},
                                                  {kGroupIcon, 32512}, {kVersion, 1}, {kManifest, 1}};
  EXPECT_EQ(kinds, expected);
}

TEST_F(CompiledResources, IconGroup32512HoldsTheSixBitmapsOfTheIco) {
  const Resource* group = find(kGroupIcon, 32512);
  ASSERT_NE(group, nullptr);
  const Bytes& g = group->data;
  // The group header holds a reserved 0, type 1 and the image count, which must be 6 before the
  // entries are read.
  EXPECT_EQ(le(g, 0, 2), 0u);
  EXPECT_EQ(le(g, 2, 2), 1u);
  ASSERT_EQ(le(g, 4, 2), 6u);
  const Bytes ico = read_file(std::string(QUELO_ICONS_DIR) + "/icon.ico");
  const unsigned sides[] = {16, 32, 48, 64, 128, 0};
  const unsigned bit_counts[] = {8, 32, 32, 32, 32, 32};
  for (std::size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    // Group entries are 14 bytes each after the 6-byte header: width, height, bit count at +6,
    // byte size at +8 and the image's resource name at +12. Image 2 starts at 6 + 28 = 34.
    const std::size_t entry = 6 + 14 * i;
    EXPECT_EQ(g.at(entry), sides[i]);
    EXPECT_EQ(g.at(entry + 1), sides[i]);
    EXPECT_EQ(le(g, entry + 6, 2), bit_counts[i]);
    const Resource* image = find(kIcon, le(g, entry + 12, 2));
    ASSERT_NE(image, nullptr);
    // The image resource must be exactly as long as its group entry says.
    EXPECT_EQ(image->data.size(), le(g, entry + 8, 4));
    EXPECT_EQ(le(image->data, 0, 4), 40u) << "a bitmap, not a PNG";
    // In the .ico the directory entries are 16 bytes each after a 6-byte header, with the image's
    // file offset at +12; the image resource must equal the bytes found there.
    const std::size_t in_ico = le(ico, 6 + 16 * i + 12, 4);
    EXPECT_TRUE(std::equal(image->data.begin(), image->data.end(), ico.begin() + in_ico))
        << "differs from icons/icon.ico";
  }
}

// A version block is a tree of nodes: length, value length, type (1 = text), a UTF-16 key, then the value and
// the children, each padded to 32 bits.
struct VersionNode {
  std::string key;
  Bytes value;
  std::string text;
  std::vector<VersionNode> children;
};

// Reads the node starting at at: its total length bounds the children, and its value length counts
// UTF-16 units for text and bytes otherwise.
VersionNode parse_version_node(const Bytes& b, std::size_t at) {
  const std::size_t end = at + le(b, at, 2);
  const std::uint32_t value_length = le(b, at + 2, 2), is_text = le(b, at + 4, 2);
  VersionNode node;
  std::size_t cursor = at + 6;
  node.key = utf16_at(b, cursor);
  cursor = align4(cursor);
  if (is_text) {
    std::size_t text_at = cursor;
    // Text is read from a copy of the cursor, so the cursor then moves by the declared length
    // rather than by where the terminator was found.
    if (value_length > 0) node.text = utf16_at(b, text_at);
    cursor += value_length * 2;
  } else {
    node.value.assign(b.begin() + cursor, b.begin() + cursor + value_length);
    cursor += value_length;
  }
  // Children fill the rest of the node up to end, each starting at the 32-bit boundary after the
  // previous child's own length; recursion reads their children in turn.
  for (cursor = align4(cursor); cursor < end; cursor = align4(cursor + le(b, cursor, 2)))
    node.children.push_back(parse_version_node(b, cursor));
  return node;
}

TEST_F(CompiledResources, VersionBlockCarriesVersion1000AndExactlyTheFiveStrings) {
  const Resource* version = find(kVersion, 1);
  ASSERT_NE(version, nullptr);
  const VersionNode root = parse_version_node(version->data, 0);
  EXPECT_EQ(root.key, "VS_VERSION_INFO");
  // The root's value must be the 52-byte fixed block; offsets 8 and 12 hold the file version, 16
  // and 20 the product version, each as two 32-bit halves.
  ASSERT_EQ(root.value.size(), 52u);
  EXPECT_EQ(le(root.value, 0, 4), 0xFEEF04BDu);
  EXPECT_EQ(le(root.value, 8, 4), 0x00010000u) << "file version 1.0";
  EXPECT_EQ(le(root.value, 12, 4), 0u) << "file version .0.0";
  EXPECT_EQ(le(root.value, 16, 4), 0x00010000u) << "product version 1.0";
  EXPECT_EQ(le(root.value, 20, 4), 0u) << "product version .0.0";

  std::map<std::string, const VersionNode*> blocks;
  // Keyed by name, so children sharing a key would count once; the size check then demands exactly
  // the two blocks.
  for (const VersionNode& child : root.children) blocks[child.key] = &child;
  ASSERT_EQ(blocks.size(), 2u);
  ASSERT_TRUE(blocks.contains("StringFileInfo"));
  ASSERT_TRUE(blocks.contains("VarFileInfo"));

  const auto& tables = blocks["StringFileInfo"]->children;
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].key, "000004b0") << "language 0000, code page 04b0";
  std::map<std::string, std::string> strings;
  // Each string node's key maps to its text, and the map must equal the five expected pairs with
  // none extra.
  for (const VersionNode& s : tables[0].children) strings[s.key] = s.text;
  const std::map<std::string, std::string> expected = {{"CompanyName", "morvelan"},
                                                       {"FileDescription", "Quelo"},
                                                       {"FileVersion", "1.0.0"},
                                                       {"ProductName", "Quelo"},
                                                       {"ProductVersion", "1.0.0"}};
  EXPECT_EQ(strings, expected);

  const auto& vars = blocks["VarFileInfo"]->children;
  ASSERT_EQ(vars.size(), 1u);
  EXPECT_EQ(vars[0].key, "Translation");
  // Language 0 and code page 0x04b0 as two little-endian 16-bit words, matching the string table's
  // key.
  EXPECT_EQ(vars[0].value, (Bytes{0x00, 0x00, 0xb0, 0x04}));
}

TEST_F(CompiledResources, ManifestDeclaresOnlyTheCommonControls6Dependency) {
  const Resource* manifest = find(kManifest, 1);
  ASSERT_NE(manifest, nullptr);
  // The manifest is embedded byte for byte as the source file.
  EXPECT_EQ(manifest->data, read_file(std::string(QUELO_RESOURCES_DIR) + "/quelo.manifest"));
  const std::string xml(manifest->data.begin(), manifest->data.end());

  std::multiset<std::string> elements;
  // Captures an opening tag's name, which must start with a letter, so closing tags and anything
  // opening with <? or <! are not counted.
  const std::regex element(R"re(<([A-Za-z][\w.:]*))re");
  for (std::sregex_iterator it(xml.begin(), xml.end(), element), end; it != end; ++it)
    elements.insert((*it)[1]);
  // A multiset, so each of the four elements must appear exactly once and no other may appear.
  EXPECT_EQ(elements,
            (std::multiset<std::string>{"assembly", "dependency", "dependentAssembly", "assemblyIdentity"}));

  std::smatch identity_tag;
  ASSERT_TRUE(std::regex_search(xml, identity_tag, std::regex(R"re(<assemblyIdentity([^>]*)>)re")));
  std::map<std::string, std::string> identity;
  const std::string attributes = identity_tag[1];
  // Pulls name="value" pairs from the text inside the assemblyIdentity tag.
  const std::regex attribute(R"re(([\w]+)\s*=\s*"([^"]*)")re");
  for (std::sregex_iterator it(attributes.begin(), attributes.end(), attribute), end; it != end; ++it)
    identity[(*it)[1]] = (*it)[2];
  const std::map<std::string, std::string> expected = {{"type", "win32"},
                                                       {"name", "Microsoft.Windows.Common-Controls"},
                                                       {"version", "6.0.0.0"},
                                                       {"processorArchitecture", "*"},
                                                       {"publicKeyToken", "6595b64144ccf1df"},
                                                       {"language", "*"}};
  EXPECT_EQ(identity, expected);
}

TEST_F(CompiledResources, CompileToAnX64ObjectWithAResourceSection) {
  const Bytes coff = read_file(coff_path_);
  ASSERT_GE(coff.size(), 20u);
  EXPECT_EQ(le(coff, 0, 2), 0x8664u) << "machine AMD64";
  // The COFF header is 20 bytes, with the machine at 0, the section count at 2 and the
  // optional-header size at 16; section headers follow, 40 bytes each, starting with a name of up
  // to 8 bytes padded with zeros.
  const std::size_t sections = le(coff, 2, 2), first = 20 + le(coff, 16, 2);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < sections; ++i) {
    const auto name = coff.begin() + first + 40 * i;
    // A name of exactly 8 bytes has no terminator, so the search stops at name + 8.
    names.emplace_back(name, std::find(name, name + 8, '\0'));
  }
  EXPECT_NE(std::find(names.begin(), names.end(), ".rsrc"), names.end());
}

}  // namespace
