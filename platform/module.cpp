// Libraries loaded when first needed, by full path beside the library that asks.
#include "platform/module.h"

#include <dlfcn.h>

void* module_symbol_beside(const void* anchor, const char* file_name, const char* symbol,
                           std::string* error) {
  // A full path: no search through LD_LIBRARY_PATH or the caller's run path picks another file.
  std::string path = file_name;
  Dl_info info{};
  if (dladdr(anchor, &info) != 0 && info.dli_fname != nullptr) {
    std::string own = info.dli_fname;
    size_t slash = own.rfind('/');
    if (slash != std::string::npos) path = own.substr(0, slash + 1) + file_name;
  }
  // dlerror's text belongs to the thread; read it before anything else calls the loader.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : path + ": cannot be loaded";
    return nullptr;
  }
  void* address = dlsym(handle, symbol);
  if (address == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : path + ": no " + symbol;
  }
  return address;
}
