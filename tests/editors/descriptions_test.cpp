// The editors' descriptions of the frei0r module (packaging/editors/) against
// the built module. Shotcut and Kdenlive hand MLT the parameter and option
// names these files hold, and MLT passes them on unchecked: a name that
// drifts from the module's leaves a control that silently does nothing.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "frei0r/frei0r_api.h"
#include "tests/support/test_files.h"

namespace {

const std::string kKdenliveFile = VYR_EDITORS_DIR "/kdenlive/frei0r_vyr_threshold.xml";
const std::string kShotcutDir = VYR_EDITORS_DIR "/shotcut/vyr_threshold";

// ---------------------------------------------------------------------------
// The module as a host sees it.

struct ModuleParam {
  std::string name;
  int type = -1;
  double number = 0;                 // default of a double or a bool
  std::string text;                  // default of a string
  std::vector<std::string> options;  // every name a string takes, in index order
};

struct Module {
  std::string service;  // MLT's name for it: "frei0r." and the file name
  std::vector<ModuleParam> params;
  std::string error;  // why the table could not be read

  const ModuleParam* find(const std::string& name) const {
    for (const ModuleParam& p : params)
      if (p.name == name) return &p;
    return nullptr;
  }
};

template <typename F>
F symbol(void* library, const char* name) {
  return reinterpret_cast<F>(dlsym(library, name));
}

// Names, types and defaults from a fresh instance; the option names by
// setting each index and reading back the name the module reports, until the
// index stops changing it (numbers past the last option clamp to it).
Module loadModule(const std::string& path) {
  Module module;
  const std::string file = path.substr(path.rfind('/') + 1);
  module.service = "frei0r." + file.substr(0, file.rfind('.'));
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    module.error = dlerror();
    return module;
  }
  auto init = symbol<decltype(&f0r_init)>(library, "f0r_init");
  auto pluginInfo = symbol<decltype(&f0r_get_plugin_info)>(library, "f0r_get_plugin_info");
  auto paramInfo = symbol<decltype(&f0r_get_param_info)>(library, "f0r_get_param_info");
  auto construct = symbol<decltype(&f0r_construct)>(library, "f0r_construct");
  auto destruct = symbol<decltype(&f0r_destruct)>(library, "f0r_destruct");
  auto setValue = symbol<decltype(&f0r_set_param_value)>(library, "f0r_set_param_value");
  auto getValue = symbol<decltype(&f0r_get_param_value)>(library, "f0r_get_param_value");
  if (!init || !pluginInfo || !paramInfo || !construct || !destruct || !setValue || !getValue) {
    module.error = "an f0r_ entry point is missing";
    return module;
  }
  init();
  f0r_plugin_info_t info{};
  pluginInfo(&info);
  f0r_instance_t instance = construct(64, 48);
  if (!instance) {
    module.error = "no instance (no GL here?)";
    return module;
  }
  for (int i = 0; i < info.num_params; ++i) {
    f0r_param_info_t pinfo{};
    paramInfo(&pinfo, i);
    ModuleParam param;
    param.name = pinfo.name ? pinfo.name : "";
    param.type = pinfo.type;
    if (param.type == F0R_PARAM_STRING) {
      const char* value = nullptr;
      getValue(instance, &value, i);
      param.text = value ? value : "";
      for (int k = 0; k < 64; ++k) {
        const std::string index = std::to_string(k);
        const char* set = index.c_str();
        setValue(instance, &set, i);
        getValue(instance, &value, i);
        if (!value || std::count(param.options.begin(), param.options.end(), value)) break;
        param.options.push_back(value);
      }
    } else {
      getValue(instance, &param.number, i);
    }
    module.params.push_back(param);
  }
  destruct(instance);
  return module;
}

// ---------------------------------------------------------------------------
// XML as Kdenlive's effect files use it: a prolog, one root, elements,
// attributes, text, comments and the predefined entities. Anything that is not
// well-formed is refused with the place it was found.

struct XmlElement {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;
  std::vector<XmlElement> children;

  std::vector<const XmlElement*> all(const std::string& childName) const {
    std::vector<const XmlElement*> found;
    for (const XmlElement& c : children)
      if (c.name == childName) found.push_back(&c);
    return found;
  }
  std::string attribute(const std::string& key) const {
    auto it = attributes.find(key);
    return it == attributes.end() ? std::string() : it->second;
  }
};

class XmlReader {
 public:
  explicit XmlReader(std::string text) : s_(std::move(text)) {}

  bool read(XmlElement* root) {
    if (!skipMisc() || !element(root) || !skipMisc()) return false;
    return pos_ == s_.size() || fail("more than one root element");
  }

  std::string error;

 private:
  bool fail(const std::string& what) {
    if (error.empty()) error = what + " at offset " + std::to_string(pos_);
    return false;
  }
  bool at(const char* token) const { return s_.compare(pos_, std::strlen(token), token) == 0; }
  bool skipPast(const char* end, const char* what) {
    const size_t found = s_.find(end, pos_);
    if (found == std::string::npos) return fail(std::string("unclosed ") + what);
    pos_ = found + std::strlen(end);
    return true;
  }
  void skipSpace() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  // Blanks, comments, declarations and the doctype around the root.
  bool skipMisc() {
    for (;;) {
      skipSpace();
      if (at("<!--")) {
        if (!skipPast("-->", "comment")) return false;
      } else if (at("<?")) {
        if (!skipPast("?>", "declaration")) return false;
      } else if (at("<!DOCTYPE")) {
        if (!skipPast(">", "doctype")) return false;
      } else {
        return true;
      }
    }
  }
  std::string name() {
    const size_t start = pos_;
    while (pos_ < s_.size() &&
           (std::isalnum(static_cast<unsigned char>(s_[pos_])) || std::strchr("_-.:", s_[pos_])))
      ++pos_;
    return s_.substr(start, pos_ - start);
  }
  bool decode(const std::string& raw, std::string* out) {
    static const std::map<std::string, char> kEntities = {
        {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '<') return fail("'<' in text or a value");
      if (raw[i] != '&') {
        *out += raw[i];
        continue;
      }
      const size_t end = raw.find(';', i);
      const std::string entity = end == std::string::npos ? "" : raw.substr(i + 1, end - i - 1);
      if (kEntities.count(entity)) {
        *out += kEntities.at(entity);
      } else if (entity.size() > 1 && entity[0] == '#') {
        *out += '?';  // a character reference; its value does not matter here
      } else {
        return fail("unknown entity &" + entity + ";");
      }
      i = end;
    }
    return true;
  }
  bool element(XmlElement* out) {
    if (!at("<")) return fail("no root element");
    ++pos_;
    out->name = name();
    if (out->name.empty()) return fail("an element without a name");
    for (;;) {
      skipSpace();
      if (at("/>")) {
        pos_ += 2;
        return true;
      }
      if (at(">")) {
        ++pos_;
        break;
      }
      const std::string key = name();
      if (key.empty()) return fail("a bad attribute in <" + out->name + ">");
      skipSpace();
      if (!at("=")) return fail("attribute " + key + " without a value");
      ++pos_;
      skipSpace();
      if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\''))
        return fail("attribute " + key + " not quoted");
      const size_t end = s_.find(s_[pos_], pos_ + 1);
      if (end == std::string::npos) return fail("attribute " + key + " not closed");
      std::string value;
      if (!decode(s_.substr(pos_ + 1, end - pos_ - 1), &value)) return false;
      if (!out->attributes.emplace(key, value).second) return fail("attribute " + key + " twice");
      pos_ = end + 1;
    }
    for (;;) {
      if (pos_ >= s_.size()) return fail("<" + out->name + "> not closed");
      if (at("</")) {
        pos_ += 2;
        if (name() != out->name) return fail("an end tag that does not close <" + out->name + ">");
        skipSpace();
        if (!at(">")) return fail("a bad end tag");
        ++pos_;
        return true;
      }
      if (at("<!--")) {
        if (!skipPast("-->", "comment")) return false;
      } else if (at("<")) {
        out->children.emplace_back();
        if (!element(&out->children.back())) return false;
      } else {
        const size_t end = std::min(s_.find('<', pos_), s_.size());
        if (!decode(s_.substr(pos_, end - pos_), &out->text)) return false;
        pos_ = end;
      }
    }
  }

  std::string s_;
  size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// QML, as far as a check without Shotcut goes: brackets paired and strings
// closed (Shotcut itself reports the rest, see scripts/check-editors).

std::string unbalancedAt(const std::string& qml) {
  std::vector<char> open;
  for (size_t i = 0; i < qml.size(); ++i) {
    const char c = qml[i];
    if (qml.compare(i, 2, "//") == 0) {
      i = qml.find('\n', i);
      if (i == std::string::npos) break;
    } else if (qml.compare(i, 2, "/*") == 0) {
      i = qml.find("*/", i + 2);
      if (i == std::string::npos) return "an unclosed comment";
      ++i;
    } else if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < qml.size() && qml[j] != c && qml[j] != '\n') j += qml[j] == '\\' ? 2 : 1;
      if (j >= qml.size() || qml[j] != c)
        return "a string not closed at offset " + std::to_string(i);
      i = j;
    } else if (std::strchr("([{", c)) {
      open.push_back(c);
    } else if (std::strchr(")]}", c)) {
      const char expected = c == ')' ? '(' : c == ']' ? '[' : '{';
      if (open.empty() || open.back() != expected)
        return std::string("an unpaired '") + c + "' at offset " + std::to_string(i);
      open.pop_back();
    }
  }
  return open.empty() ? "" : std::string("an unclosed '") + open.back() + "'";
}

// The text between "property var <table>: ({" and its "})".
std::string qmlTable(const std::string& qml, const std::string& table) {
  const std::regex start("property var " + table + R"(:\s*\(\{)");
  std::smatch m;
  if (!std::regex_search(qml, m, start)) return "";
  const size_t from = m.position(0) + m.length(0);
  const size_t to = qml.find("})", from);
  return to == std::string::npos ? "" : qml.substr(from, to - from);
}

std::vector<std::string> quotedStrings(const std::string& text) {
  std::vector<std::string> found;
  const std::regex quoted(R"('([^']*)')");
  for (std::sregex_iterator it(text.begin(), text.end(), quoted), end; it != end; ++it)
    found.push_back((*it)[1]);
  return found;
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == separator)
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

class EditorDescriptions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { module = new Module(loadModule(VYR_FREI0R_MODULE)); }
  static void TearDownTestSuite() { delete module; }
  void SetUp() override {
    if (!module->error.empty()) GTEST_SKIP() << "module " VYR_FREI0R_MODULE ": " << module->error;
    ASSERT_FALSE(module->params.empty());
  }
  static Module* module;
};
Module* EditorDescriptions::module = nullptr;

TEST_F(EditorDescriptions,
       KdenliveEffectNamesEveryModuleParameterWithItsTypeRangeDefaultAndOptions) {
  XmlReader reader(testsupport::readText(kKdenliveFile));
  XmlElement effect;
  ASSERT_TRUE(reader.read(&effect)) << kKdenliveFile << ": " << reader.error;
  ASSERT_EQ(effect.name, "effect");
  EXPECT_EQ(effect.attribute("tag"), module->service);
  EXPECT_EQ(effect.attribute("id"), module->service);
  EXPECT_EQ(effect.attribute("LC_NUMERIC"), "C");  // decimal points, whatever the locale
  ASSERT_EQ(effect.all("name").size(), 1u);
  EXPECT_FALSE(effect.all("name")[0]->text.empty());

  const std::vector<const XmlElement*> params = effect.all("parameter");
  ASSERT_EQ(params.size(), module->params.size()) << "one <parameter> per module parameter";
  for (size_t i = 0; i < params.size(); ++i) {
    const XmlElement& p = *params[i];
    const ModuleParam& m = module->params[i];
    SCOPED_TRACE("parameter " + std::to_string(i) + " \"" + m.name + "\"");
    EXPECT_EQ(p.attribute("name"), m.name);
    EXPECT_EQ(p.all("name").size(), 1u) << "a label";
    const std::string type = p.attribute("type");
    switch (m.type) {
      case F0R_PARAM_DOUBLE: {
        EXPECT_TRUE(type == "animated" || type == "constant") << type;
        // Kdenlive shows min..max and hands MLT the shown value / factor.
        const double factor = p.attributes.count("factor") ? std::stod(p.attribute("factor")) : 1.0;
        EXPECT_DOUBLE_EQ(std::stod(p.attribute("min")) / factor, 0.0);
        EXPECT_DOUBLE_EQ(std::stod(p.attribute("max")) / factor, 1.0);
        EXPECT_NEAR(std::stod(p.attribute("default")), m.number, 1e-6);
        break;
      }
      case F0R_PARAM_BOOL:
        EXPECT_EQ(type, "bool");
        EXPECT_EQ(std::stod(p.attribute("default")), m.number);
        break;
      case F0R_PARAM_STRING: {
        EXPECT_EQ(type, "list");
        EXPECT_EQ(split(p.attribute("paramlist"), ';'), m.options);
        EXPECT_EQ(p.attribute("default"), m.text);
        const std::vector<const XmlElement*> shown = p.all("paramlistdisplay");
        ASSERT_EQ(shown.size(), 1u) << "names shown for the options";
        EXPECT_EQ(split(shown[0]->text, ',').size(), m.options.size());
        break;
      }
      default:
        ADD_FAILURE() << "a module parameter of frei0r type " << m.type
                      << " the test does not know";
    }
  }
}

TEST_F(EditorDescriptions, ShotcutFilterNamesTheModuleAndItsUiHoldsEveryParameterDefaultAndOption) {
  const std::string meta = testsupport::readText(kShotcutDir + "/meta.qml");
  const std::string ui = testsupport::readText(kShotcutDir + "/ui.qml");
  ASSERT_FALSE(meta.empty() || ui.empty()) << kShotcutDir;
  EXPECT_EQ(unbalancedAt(meta), "") << "meta.qml";
  EXPECT_EQ(unbalancedAt(ui), "") << "ui.qml";

  std::smatch m;
  ASSERT_TRUE(std::regex_search(meta, m, std::regex(R"(mlt_service:\s*'([^']*)')")));
  EXPECT_EQ(m[1], module->service);
  ASSERT_TRUE(std::regex_search(meta, m, std::regex(R"(\bqml:\s*'([^']*)')")));
  EXPECT_EQ(m[1], "ui.qml");

  // defaults: one "'Name': value" line per parameter, in the module's order.
  const std::string defaults = qmlTable(ui, "defaults");
  std::vector<std::pair<std::string, std::string>> entries;
  const std::regex entry(R"('([^']+)'\s*:\s*([^,\n]+))");
  for (std::sregex_iterator it(defaults.begin(), defaults.end(), entry), end; it != end; ++it)
    entries.emplace_back((*it)[1], (*it)[2]);
  ASSERT_EQ(entries.size(), module->params.size()) << "ui.qml's defaults:\n" << defaults;
  for (size_t i = 0; i < entries.size(); ++i) {
    const ModuleParam& p = module->params[i];
    SCOPED_TRACE("parameter " + std::to_string(i) + " \"" + p.name + "\"");
    EXPECT_EQ(entries[i].first, p.name);
    if (p.type == F0R_PARAM_STRING) {
      EXPECT_EQ(entries[i].second, "'" + p.text + "'");
    } else {
      EXPECT_NEAR(std::stod(entries[i].second), p.number, 1e-6);
    }
  }

  // options: the names of every string parameter, exactly and in order.
  const std::string options = qmlTable(ui, "options");
  const std::regex list(R"('([^']+)'\s*:\s*\[([^\]]*)\])");
  std::set<std::string> listed;
  for (std::sregex_iterator it(options.begin(), options.end(), list), end; it != end; ++it) {
    const std::string name = (*it)[1];
    const ModuleParam* p = module->find(name);
    ASSERT_TRUE(p && p->type == F0R_PARAM_STRING) << "\"" << name << "\" is no string parameter";
    EXPECT_EQ(quotedStrings((*it)[2]), p->options) << name;
    listed.insert(name);
  }
  for (const ModuleParam& p : module->params) {
    if (p.type == F0R_PARAM_STRING) {
      EXPECT_TRUE(listed.count(p.name)) << p.name << " has no options";
    }
  }

  // Every name the controls read or write is a module parameter, and every
  // double has a 0..100 % slider of its own.
  const std::regex use(
      R"((?:filter\.(?:set|get|getDouble)|setValue|defaults\[|options\[|parameter:)\s*\(?\s*'([^']+)')");
  std::set<std::string> used;
  for (std::sregex_iterator it(ui.begin(), ui.end(), use), end; it != end; ++it) {
    EXPECT_NE(module->find((*it)[1]), nullptr) << "ui.qml uses \"" << (*it)[1] << "\"";
    used.insert((*it)[1]);
  }
  for (const ModuleParam& p : module->params) {
    EXPECT_TRUE(used.count(p.name)) << "no control for \"" << p.name << "\"";
    if (p.type != F0R_PARAM_DOUBLE) continue;
    const std::regex slider(R"(SliderSpinner \{[^}]*parameter: ')" + p.name +
                            R"('\s*minimumValue: 0\s*maximumValue: 100\s*)");
    EXPECT_TRUE(std::regex_search(ui, slider)) << "no 0..100 slider for \"" << p.name << "\"";
  }
}

// The checks above are only as good as these readers: each broken text must
// be refused.
TEST(EditorDescriptionReaders, RefuseTextsThatAreNotWellFormed) {
  const char* const badXml[] = {
      "",
      "<effect><name>x</effect>",
      "<effect a=1/>",
      "<effect a='1' a='2'/>",
      "<effect>&nbsp;</effect>",
      "<effect/><effect/>",
      "<effect><!-- open </effect>",
      "<effect a='1 < 2'/>",
      "<effect>",
  };
  for (const char* text : badXml) {
    XmlReader reader(text);
    XmlElement root;
    EXPECT_FALSE(reader.read(&root)) << "accepted: " << text;
  }
  XmlReader good(
      "<?xml version='1.0'?>\n<!DOCTYPE kpartgui>\n<!-- c -->\n"
      "<effect tag=\"a &amp; b\"><name>N</name><p type='list'/></effect>\n");
  XmlElement root;
  ASSERT_TRUE(good.read(&root)) << good.error;
  EXPECT_EQ(root.attribute("tag"), "a & b");
  EXPECT_EQ(root.all("name")[0]->text, "N");
  EXPECT_EQ(root.all("p").size(), 1u);

  const char* const badQml[] = {"Item { width: 1", "Item { x: [1, 2) }", "Item { s: 'open }",
                                "Item { } }", "/* open Item {}"};
  for (const char* text : badQml) EXPECT_NE(unbalancedAt(text), "") << "accepted: " << text;
  EXPECT_EQ(unbalancedAt("Item { s: '})' // ({\n t: \"[\" /* { */ }"), "");
}

}  // namespace
