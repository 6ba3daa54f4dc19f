// The resource bundle built into the executable (res/talvenna.gresource.xml).
//
// The bundle is static data of the program; the GResource returned here
// lives as long as the process. It is registered with GLib's resources
// before main() runs, so its paths serve every reader of them (the icon
// theme too). Any thread may read it.
#ifndef TALVENNA_RES_RESOURCES_H_
#define TALVENNA_RES_RESOURCES_H_

#include <gio/gio.h>

extern "C" GResource* talvenna_res_get_resource(void);

// Folder of the bundle that holds the built-in files, each under its own
// name; the browser reaches them as "res://<executable>/<name>".
inline constexpr char kResourceDir[] = "/org/talvenna/saver/";

// Path of the settings dialog's logo inside the bundle.
inline constexpr char kLogoResource[] = "/org/talvenna/saver/logo.png";

// The program's icon: the folder of the bundle that holds it in the
// layout of the hicolor icon theme (<size>x<size>/apps/<name>.png, for
// 16 to 256), and its name there, which is also its name in the installed
// theme.
inline constexpr char kIconThemeResourceDir[] = "/org/talvenna/saver/icons";
inline constexpr char kIconName[] = "talvenna-saver";

// Name of the waiting page, a windows-1251 page shown until content has
// been downloaded.
inline constexpr char kWaitingPageResource[] = "INDEX.HTML";

#endif  // TALVENNA_RES_RESOURCES_H_
