/*
 * Reads what a frei0r module reports and checks a generator template against it. readModuleInfo()
 * loads the module, calls its functions in the order init, info, parameters, deinit, and copies
 * every text it keeps, because the module is closed on return. templateIsValid() streams the file
 * through expat, whose callbacks collect the root's verdict and the parameter names in a
 * TemplateReader; the required names are compared only after the whole file has parsed.
 */
#include "module_info_p.h"

#include <dlfcn.h>
#include <expat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string_view>

// Only the plain structs and constants of the frei0r interface are used here;
// the module's functions are looked up by name.
extern "C" {
#include <frei0r.h>
}

#include "velm/installation/bundle_layout.h"

namespace velm::installation {

namespace {

// Lets unique_ptr close the module on every return path, the early ones included.
struct ModuleCloser {
  void operator()(void* handle) const { ::dlclose(handle); }
};

std::optional<std::string> copied(const char* text) {
  if (!text) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<ModuleInfo> readModuleInfo(const std::filesystem::path& path) {
  std::unique_ptr<void, ModuleCloser> handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle) return std::nullopt;
  using Init = int (*)();
  using Deinit = void (*)();
  using PluginInfo = void (*)(f0r_plugin_info_t*);
  using ParamInfo = void (*)(f0r_param_info_t*, int);
  const auto pluginInfo = reinterpret_cast<PluginInfo>(::dlsym(handle.get(), "f0r_get_plugin_info"));
  if (!pluginInfo) return std::nullopt;
  const auto init = reinterpret_cast<Init>(::dlsym(handle.get(), "f0r_init"));
  const auto deinit = reinterpret_cast<Deinit>(::dlsym(handle.get(), "f0r_deinit"));
  const auto paramInfo = reinterpret_cast<ParamInfo>(::dlsym(handle.get(), "f0r_get_param_info"));

  // f0r_init comes before the queries and f0r_deinit after them. Either may be missing, as may
  // f0r_get_param_info, which leaves the parameter list empty.
  if (init) init();
  ModuleInfo info;
  f0r_plugin_info_t plugin{};
  plugin.num_params = 0;
  pluginInfo(&plugin);
  // The text belongs to the module, so it must be copied before f0r_deinit and dlclose can take it
  // away.
  info.name = copied(plugin.name);
  info.pluginType = plugin.plugin_type;
  // A count beyond any real module is a broken one: read none of it.
  if (paramInfo && plugin.num_params > 0 && plugin.num_params <= 1024) {
    for (int i = 0; i < plugin.num_params; ++i) {
      f0r_param_info_t parameter{};
      paramInfo(&parameter, i);
      if (parameter.name) info.parameterNames.emplace_back(parameter.name);
    }
  }
  if (deinit) deinit();
  return info;
}

namespace {

// State shared by the expat callbacks during one parse. depth is the number of elements now open.
struct TemplateReader {
  std::set<std::string, std::less<>> parameters;
  bool rootSeen = false;
  bool rootMatches = false;
  int depth = 0;
};

// expat passes names and values in turn, ended by a null name, hence the steps of two.
const char* attribute(const XML_Char** attributes, std::string_view name) {
  for (int i = 0; attributes[i]; i += 2) {
    if (name == attributes[i]) return attributes[i + 1];
  }
  return nullptr;
}

void XMLCALL startElement(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& reader = *static_cast<TemplateReader*>(data);
  // Counted before the tests, so the root is at depth 1 and its direct children at depth 2. A
  // parameter nested any deeper is ignored.
  ++reader.depth;
  if (reader.depth == 1) {
    reader.rootSeen = true;
    const char* tag = attribute(attributes, "tag");
    // An element in a namespace arrives as its URI, the separator and the local name, which does
    // not equal "generator".
    reader.rootMatches = std::string_view(name) == "generator" && tag && kGeneratorTag == tag;
  } else if (reader.depth == 2 && std::string_view(name) == "parameter") {
    if (const char* parameter = attribute(attributes, "name")) reader.parameters.emplace(parameter);
  }
}

// Must undo each start, or the root's second child would be taken for depth 3.
void XMLCALL endElement(void* data, const XML_Char*) { --static_cast<TemplateReader*>(data)->depth; }

}  // namespace

bool templateIsValid(const std::filesystem::path& path, const std::vector<std::string>& requiredParameters) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return false;
  // Namespace processing on: a namespaced element never passes for <generator>.
  std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreateNS(nullptr, '\x1f'),
                                                                  &XML_ParserFree);
  if (!parser) return false;
  TemplateReader reader;
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), startElement, endElement);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  char buffer[16384];
  for (;;) {
    const std::size_t read = std::fread(buffer, 1, sizeof buffer, file.get());
    // A short read means the end or an error. A file of exactly 16384 bytes needs a second read of
    // 0 bytes to finish the parse.
    const bool last = read < sizeof buffer;
    if (last && std::ferror(file.get())) return false;
    // The last call also reports a document that stops too early, so an empty or cut-off file is
    // invalid.
    if (XML_Parse(parser.get(), buffer, static_cast<int>(read), last) != XML_STATUS_OK) return false;
    if (last) break;
  }
  if (!reader.rootSeen || !reader.rootMatches) return false;
  for (const std::string& name : requiredParameters) {
    if (!reader.parameters.contains(name)) return false;
  }
  return true;
}

}  // namespace velm::installation
