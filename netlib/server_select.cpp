// The server selection dialog's lists and its selection block. See server_select.h.
#include "netlib/server_select.h"

#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace {

// kOfferMax is the number of host entries get_hostlist may fill; kNameMax is the length Add passes
// to text_cp932_cut.
constexpr int kOfferMax = 5000;
constexpr size_t kNameMax = 15;

}  // namespace

std::vector<std::string> server_offer(const std::string& own) {
  std::vector<OrviHostEntry> hosts(kOfferMax);
  int n = get_hostlist(hosts.data(), kOfferMax);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    // Each name is read at most ORVINTW_HOST_SIZE bytes, so an entry without a zero ends there.
    std::string name(hosts[size_t(i)].name, strnlen(hosts[size_t(i)].name, ORVINTW_HOST_SIZE));
    if (name.rfind("\\\\", 0) == 0) name.erase(0, 2);
    if (name.empty() || text_iequal(name, own)) continue;
    names.push_back(name);
  }
  return names;
}

// Walks name after name until an empty name or `limit`: for "one\0two\0\0", `at` goes 0, 4, 8 and
// stops on the zero at 8.
std::vector<std::string> server_block_names(const char* block, size_t limit) {
  std::vector<std::string> names;
  if (block == nullptr) return names;
  size_t at = 0;
  while (at < limit && block[at] != '\0') {
    size_t len = strnlen(block + at, limit - at);
    names.emplace_back(block + at, len);
    at += len + 1;
  }
  return names;
}

// One byte per name plus its zero, plus the final zero: {"one", "two"} takes 4 + 4 + 1 = 9 bytes.
char* server_block_make(const std::vector<std::string>& names) {
  if (names.empty()) return nullptr;
  size_t size = 1;
  for (const std::string& n : names) size += n.size() + 1;
  char* block = static_cast<char*>(malloc(size));
  if (block == nullptr) return nullptr;
  char* p = block;
  for (const std::string& n : names) {
    memcpy(p, n.c_str(), n.size() + 1);
    p += n.size() + 1;
  }
  *p = '\0';
  return block;
}

bool server_add(std::vector<std::string>* chosen, const std::string& typed) {
  // Only spaces are trimmed; the cut comes after trimming, and the duplicate check compares the
  // cut name.
  size_t b = typed.find_first_not_of(' ');
  if (b == std::string::npos) return false;
  size_t e = typed.find_last_not_of(' ');
  std::string name = typed.substr(b, e - b + 1);
  name.resize(text_cp932_cut(name.data(), name.size(), kNameMax));
  // A name is kept whole in a selection block; a zero inside would split it.
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  for (const std::string& c : *chosen)
    if (text_iequal(c, name)) return false;
  chosen->push_back(name);
  return true;
}

bool server_remove(std::vector<std::string>* chosen, int index) {
  if (index < 0 || index >= int(chosen->size())) return false;
  chosen->erase(chosen->begin() + index);
  return true;
}
