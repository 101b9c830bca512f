// Web link and start-with-session entry as desktop files.
#include "service/shortcuts.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "config/orvireg.h"
#include "platform/desktop_entry.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "service/trace.h"

namespace {

// Registry texts are CP932; desktop files are UTF-8.
std::string utf8(const char* cp932) {
  // When text_convert reports failure, the unconverted bytes are returned instead.
  std::string out;
  if (text_convert(cp932, "CP932", "UTF-8", &out)) return out;
  return cp932;
}

}  // namespace

void SetWebLink(int port) {
  char base[kOrviPathSize] = "", current[kOrviPathSize] = "";
  load_WebLink_reg(base, sizeof base);
  load_WebLinkName_reg(current, sizeof current);
  // Without a base path nothing is removed either, even when a saved link exists.
  if (base[0] == '\0') return;
  const bool exists = de_exists(current);
  trace("SetWebLink WebPath=[%s], Exist=%d\n", current, exists ? 1 : 0);
  if (exists) {
    de_remove(current);
    trace(port == 0 ? "SetWebLink Delete WebPath=[%s]\n" : "SetWebLink Delete2 WebPath=[%s]\n", current);
  }
  if (port == 0) return;
  trace("SetWebLink Port=%d\n", port);
  // The extra 16 bytes leave room for the port number and the ".desktop" suffix.
  char path[kOrviPathSize + 16];
  snprintf(path, sizeof path, "%s_%d.desktop", base, port);
  trace("SetWebLink NewWebPath=[%s]\n", path);
  char install[kOrviPathSize] = "";
  load_installpath_reg(install);
  trace("SetWebLink InstallPath=[%s]\n", install);
  char url[64];
  snprintf(url, sizeof url, "http://127.0.0.1:%d/", port);
  trace("SetWebLink Link=[%s]\n", url);
  const std::string icon = path_join(utf8(install), "OrviPro.png");
  trace("SetWebLink Icon=[%s]\n", icon.c_str());
  int rc = de_write(path, de_format({{"Type", "Link"},
                                     {"Name", "OrviSafe Pro"},
                                     {"URL", url},
                                     {"Icon", icon}}));
  trace("SetWebLink CreateFille=%d\n", rc == 0 ? 1 : 0);
  // The path is saved only when the file was written and the path fits the store's field, which is
  // kOrviPathSize bytes.
  if (rc == 0 && strlen(path) < kOrviPathSize) save_WebLinkName_reg(path);
}

// Writes an application desktop entry named after `group` that runs `target`, with `workDir` as
// its working folder when given, and copies the entry's path into `out`, which must hold
// kOrviPathSize bytes. With inFolder 0 the entry goes into a subfolder named after the group,
// which is created first; otherwise it goes straight into `folder`. Returns 1 when the file was
// written and 0 otherwise, including for a null folder or an empty group or one containing '/',
// which would point outside the folder.
int CreatePMInfo(int inFolder, const char* folder, char* out, const char* group, const char* unused,
                 const char* target, const char* workDir) {
  trace("CreatePMInfo( %d, szStartMenu [%s] )\n", inFolder, folder);
  // `out` is cleared first, so a rejected call leaves an empty path.
  if (out != nullptr) out[0] = '\0';
  if (folder == nullptr || group == nullptr || group[0] == '\0' || strchr(group, '/') != nullptr) return 0;
  std::string path;
  if (inFolder == 0) {
    const std::string sub = path_join(folder, group);
    de_make_folder(sub);
    path = path_join(sub, std::string(group) + ".desktop");
  } else {
    path = path_join(folder, std::string(group) + ".desktop");
  }
  trace("LinkFolder [%s]\n", path.c_str());
  std::vector<DesktopKey> keys = {{"Type", "Application"},
                                  {"Name", utf8(group)},
                                  {"Comment", utf8(group)},
                                  {"Exec", de_quote_exec(utf8(target == nullptr ? "" : target))}};
  if (workDir != nullptr && workDir[0] != '\0') keys.push_back({"Path", utf8(workDir)});
  keys.push_back({"Terminal", "false"});
  if (out != nullptr) text_copy(out, kOrviPathSize, path.c_str());
  return de_write(path, de_format(keys)) == 0 ? 1 : 0;
}

// Updates the monitor's start-with-session entry: modes 10 and 11 remove the stored entry and
// write a fresh one into the folder given by load_AutoStart_ini, mode 12 only removes it, and in
// all three cases the new path and mode are saved with save_AutoLink_reg.
void ChangeAutoStart(int mode) {
  trace("ChangeAutoStart( %d )\n", mode);
  char moni[kOrviPathSize] = "", group[kOrviPathSize] = "", name[kOrviPathSize] = "", link[kOrviPathSize] = "";
  int old = 0;
  int rc = load_ShortCut_reg(moni, group, name, link, nullptr, &old, kOrviPathSize);
  trace("load_ShortCut_reg=%d\n", rc);
  trace("MoniProc[%s]\n", moni);
  trace("Group[%s]\n", group);
  trace("ShortCutName[%s]\n", name);
  trace("AutoLink[%s]\n", link);
  trace("OldSetAutoStart=%d\n", old);
  // Here a return of 0 ends the call, while for load_installpath_reg below a non-zero return does.
  if (rc == 0) return;
  char install[kOrviPathSize] = "";
  rc = load_installpath_reg(install);
  trace("load_installpath_reg=%d, InstFolder[%s]\n", rc, install);
  if (rc != 0) return;
  char made[kOrviPathSize] = "";
  if (mode == 10 || mode == 11) {
    char folder[kOrviFileNameSize] = "";
    load_AutoStart_ini(nullptr, folder);
    if (de_exists(link)) {
      trace("remove( %s )\n", link);
      de_remove(link);
    }
    if (folder[0] != '\0') de_make_folder(folder);
    // inFolder 1 puts the entry straight into the autostart folder; `made` receives its path, or
    // stays empty when the group is rejected.
    CreatePMInfo(1, folder, made, group, nullptr, moni, install);
  } else if (mode == 12) {
    if (de_exists(link)) {
      trace("remove( %s )\n", link);
      de_remove(link);
    }
  } else {
    // Not a mode the monitor sends: the current entry and what is stored stay as they are.
    return;
  }
  // For mode 12 `made` is still empty, so an empty path is saved with the mode.
  rc = save_AutoLink_reg(made, mode);
  trace("save_AutoLink_reg=%d, [%s], SetAutoStart=%d\n", rc, made, mode);
}
