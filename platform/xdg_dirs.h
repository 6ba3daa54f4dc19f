// The user's base folders of the XDG base directory rules, where the
// settings, the data folder, the HTTP cache and the record of the last
// update live.
//
// Each is read afresh at every call: $XDG_<KIND>_HOME when it is an absolute
// path, else $HOME followed by the folder the rules give (the password
// database's home directory when HOME is unset or not absolute); empty when
// neither is known. Nothing here makes a folder.
//
// Thread: any; each call reads the environment, which no thread of the
// program changes while it runs.
#ifndef TALVENNA_PLATFORM_XDG_DIRS_H_
#define TALVENNA_PLATFORM_XDG_DIRS_H_

#include <string>

// $XDG_CONFIG_HOME, else $HOME/.config.
std::string UserConfigHome();
// $XDG_DATA_HOME, else $HOME/.local/share.
std::string UserDataHome();
// $XDG_CACHE_HOME, else $HOME/.cache.
std::string UserCacheHome();
// $XDG_STATE_HOME, else $HOME/.local/state.
std::string UserStateHome();

#endif  // TALVENNA_PLATFORM_XDG_DIRS_H_
