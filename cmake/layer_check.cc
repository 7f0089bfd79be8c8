// zv_layer_check: checks that the sources keep to the layer order and that every library
// lists exactly the project libraries it includes.
//
//   zv_layer_check SOURCE_ROOT GRAPH_FILE
//
// GRAPH_FILE is written by CMake (cmake/zv.cmake): "layer FOLDER RANK" lines in layer
// order, lowest first (layers of one rank sit beside each other), then one "library NAME
// FOLDER DEPS SOURCES" line per zv_library, where DEPS and SOURCES are ';'-separated (or "-"
// when empty) and SOURCES are relative to the source root. The rules:
//   - every layer folder exists;
//   - a file may include only headers of its own layer or of a lower rank (a file belongs
//     to the deepest layer folder that holds it; testing/ folders belong to their parent);
//   - an include names its header from the source root: never with "..", never by an
//     absolute path, never by a path the compiler finds beside the including file;
//   - a folder with headers has exactly one library, whose headers they are;
//   - a library's sources and headers include only its own headers and those of the
//     project libraries it lists, and it lists none it does not include.
// Prints one line per fault, saying what to change, and exits 1 if there is any, 2 on bad
// arguments.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Layer {
  std::string folder;
  int rank;
};

struct Library {
  std::string name;
  std::string folder;
  std::vector<std::string> deps;
  std::vector<std::string> sources;
};

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  if (text == "-") return out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ';')) {
    if (!item.empty()) out.push_back(item);
  }
  return out;
}

std::string ParentFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsSourceFile(const fs::path& path) {
  std::string ext = path.extension().string();
  return ext == ".h" || ext == ".cc" || ext == ".c";
}

class Checker {
 public:
  Checker(fs::path root, std::vector<Layer> layers, std::vector<Library> libraries)
      : root_(std::move(root)), layers_(std::move(layers)), libraries_(std::move(libraries)) {
    for (const Layer& layer : layers_) {
      top_folders_.insert(layer.folder.substr(0, layer.folder.find('/')));
    }
  }

  int Run() {
    for (const Layer& layer : layers_) {
      if (!fs::is_directory(root_ / layer.folder)) {
        Fault("layer folder " + layer.folder +
              " does not exist (create it, or take it out of ZV_LAYERS in CMakeLists.txt)");
      }
    }
    MapFolders();
    CheckLayers();
    CheckLibraries();
    return faults_ == 0 ? 0 : 1;
  }

 private:
  void Fault(const std::string& text) {
    std::cout << text << "\n";
    ++faults_;
  }

  // The index of the deepest layer holding |path| (a path relative to the root), or -1.
  int LayerOf(const std::string& path) const {
    int best = -1;
    size_t best_length = 0;
    for (size_t i = 0; i < layers_.size(); ++i) {
      const std::string& layer = layers_[i].folder;
      if (path.compare(0, layer.size(), layer) == 0 && path.size() > layer.size() &&
          path[layer.size()] == '/' && layer.size() >= best_length) {
        best = static_cast<int>(i);
        best_length = layer.size();
      }
    }
    return best;
  }

  struct Include {
    std::string path;
    bool quoted;
  };

  // Every #include of |file|, quoted or angled, in order.
  std::vector<Include> Includes(const std::string& file) {
    static const std::regex kInclude(R"re(^\s*#\s*include\s*(["<])([^">]+)[">])re");
    std::vector<Include> found;
    std::ifstream in(root_ / file);
    std::string line;
    while (std::getline(in, line)) {
      std::smatch match;
      if (std::regex_search(line, match, kInclude)) found.push_back({match[2], match[1] == "\""});
    }
    return found;
  }

  // The project headers |file| includes ("base/logging.h"); system and third-party
  // headers are left out.
  std::vector<std::string> ProjectIncludes(const std::string& file) {
    auto cached = includes_.find(file);
    if (cached != includes_.end()) return cached->second;
    std::vector<std::string> found;
    for (const Include& include : Includes(file)) {
      const std::string& header = include.path;
      if (include.quoted && top_folders_.count(header.substr(0, header.find('/')))) {
        found.push_back(header);
      }
    }
    includes_[file] = found;
    return found;
  }

  // Includes that reach a header other than by its path from the source root, which the
  // layer and library rules could not see.
  void CheckIncludePaths(const std::string& file) {
    for (const Include& include : Includes(file)) {
      const std::string& header = include.path;
      const std::string shown = include.quoted ? "\"" + header + "\"" : "<" + header + ">";
      bool climbs = false;
      for (const auto& part : fs::path(header)) climbs |= part == "..";
      if (climbs) {
        Fault(file + " includes " + shown +
              ": an include never climbs with \"..\"; name the header from the source root "
              "(\"folder/name.h\") and list its library in DEPS");
      } else if (!header.empty() && header[0] == '/') {
        Fault(file + " includes " + shown +
              ": an absolute include leaves the tree; name the header from the source root "
              "(\"folder/name.h\") or its library's include folder (<name.h>)");
      } else if (include.quoted && !top_folders_.count(header.substr(0, header.find('/')))) {
        std::string beside =
            ParentFolder(file).empty() ? header : ParentFolder(file) + "/" + header;
        if (fs::is_regular_file(root_ / beside)) {
          Fault(file + " includes \"" + header +
                "\", which the compiler finds beside it: name it from the source root, as \"" +
                beside + "\"");
        }
      }
    }
  }

  void MapFolders() {
    for (const Library& library : libraries_) {
      auto [it, added] = library_of_folder_.emplace(library.folder, library.name);
      if (!added) {
        Fault("folder " + library.folder + " has two libraries: " + it->second + " and " +
              library.name + " (one library per folder)");
      }
      library_by_name_[library.name] = &library;
    }
  }

  void CheckLayers() {
    std::set<std::string> seen_folders;
    for (const Layer& layer : layers_) {
      if (!fs::is_directory(root_ / layer.folder)) continue;
      for (const auto& entry : fs::recursive_directory_iterator(root_ / layer.folder)) {
        if (!entry.is_regular_file() || !IsSourceFile(entry.path())) continue;
        std::string file = fs::relative(entry.path(), root_).generic_string();
        if (!files_.insert(file).second) continue;
        CheckIncludePaths(file);
        int own = LayerOf(file);
        for (const std::string& header : ProjectIncludes(file)) {
          int target = LayerOf(header);
          if (target < 0 || target == own) continue;
          const Layer& to = layers_[target];
          const Layer& from = layers_[own];
          if (to.rank > from.rank) {
            Fault(file + " includes " + header + ": " + to.folder + " is above " + from.folder +
                  " (move what both need down to " + from.folder +
                  " or below, or have the higher layer pass it in)");
          } else if (to.rank == from.rank) {
            Fault(file + " includes " + header + ": " + to.folder + " sits beside " + from.folder +
                  ", and neither includes the other (move what both need below them)");
          }
        }
        std::string folder = ParentFolder(file);
        if (entry.path().extension() == ".h" && seen_folders.insert(folder).second &&
            !library_of_folder_.count(folder)) {
          Fault("folder " + folder + " has headers but no zv_library (add one in " + folder +
                "/CMakeLists.txt)");
        }
      }
    }
  }

  // The library owning |header|, or empty when no library owns its folder.
  std::string OwnerOf(const std::string& header) const {
    auto it = library_of_folder_.find(ParentFolder(header));
    return it == library_of_folder_.end() ? std::string() : it->second;
  }

  void CheckLibraries() {
    for (const Library& library : libraries_) {
      std::set<std::string> files(library.sources.begin(), library.sources.end());
      for (const std::string& file : files_) {
        if (ParentFolder(file) == library.folder && fs::path(file).extension() == ".h") {
          files.insert(file);
        }
      }
      std::set<std::string> listed;
      for (const std::string& dep : library.deps) {
        if (library_by_name_.count(dep)) listed.insert(dep);
      }
      std::set<std::string> used;
      for (const std::string& file : files) {
        for (const std::string& header : ProjectIncludes(file)) {
          std::string owner = OwnerOf(header);
          if (owner.empty() || owner == library.name) continue;
          used.insert(owner);
          if (!listed.count(owner)) {
            Fault(library.name + ": " + file + " includes " + header + " but " + library.name +
                  " does not list " + owner + " (add it to DEPS in " + library.folder +
                  "/CMakeLists.txt)");
          }
        }
      }
      for (const std::string& dep : listed) {
        if (!used.count(dep)) {
          Fault(library.name + " lists " + dep +
                " but includes nothing from it (take it out of DEPS in " + library.folder +
                "/CMakeLists.txt)");
        }
      }
    }
  }

  const fs::path root_;
  const std::vector<Layer> layers_;
  const std::vector<Library> libraries_;
  std::set<std::string> top_folders_;
  std::map<std::string, std::string> library_of_folder_;
  std::map<std::string, const Library*> library_by_name_;
  std::set<std::string> files_;
  std::map<std::string, std::vector<std::string>> includes_;
  int faults_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::cout << "usage: zv_layer_check SOURCE_ROOT GRAPH_FILE\n"
                 "Checks includes against the layer order and each library's DEPS.\n";
    return 0;
  }
  if (argc != 3) {
    std::cerr << "zv_layer_check: expected SOURCE_ROOT GRAPH_FILE (see --help)\n";
    return 2;
  }
  std::ifstream graph(argv[2]);
  if (!graph) {
    std::cerr << "zv_layer_check: cannot read " << argv[2] << "; re-run cmake\n";
    return 2;
  }
  std::vector<Layer> layers;
  std::vector<Library> libraries;
  std::string line;
  while (std::getline(graph, line)) {
    std::stringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "layer") {
      // Without a rank a layer is a rank of its own.
      Layer layer{"", layers.empty() ? 0 : layers.back().rank + 1};
      std::string rank;
      fields >> layer.folder >> rank;
      if (!rank.empty()) {
        if (rank.find_first_not_of("0123456789") != std::string::npos) {
          std::cerr << "zv_layer_check: " << argv[2] << ": bad rank in \"" << line
                    << "\"; re-run cmake\n";
          return 2;
        }
        layer.rank = std::stoi(rank);
      }
      layers.push_back(layer);
    } else if (kind == "library") {
      Library library;
      std::string deps, sources;
      fields >> library.name >> library.folder >> deps >> sources;
      library.deps = SplitList(deps);
      library.sources = SplitList(sources);
      libraries.push_back(std::move(library));
    }
  }
  if (layers.empty()) {
    std::cerr << "zv_layer_check: " << argv[2] << " names no layers\n";
    return 2;
  }
  return Checker(argv[1], std::move(layers), std::move(libraries)).Run();
}
