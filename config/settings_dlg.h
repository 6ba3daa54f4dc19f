// CSettingsDlg: the settings dialog of the settings mode, a small modal GTK
// window in which the user edits the download period and the show period,
// each as a number with a unit, and saves them.
//
// The dialog holds controls for every stored setting; all but the two
// periods, the two buttons, the logo and the site address are hidden and
// insensitive, yet OnInitDialog fills them from the settings record and
// OnSave reads them back, so their values pass through a save unchanged.
// The dialog keeps no copy of any setting; it saves the record it was
// given with SaveSettings (core/settings.h).
//
// Ownership: the dialog owns its window and every control in it; the
// settings record and the store are borrowed and must outlive the dialog.
// Lives on the stack of the settings runner for its modal run.
//
// Thread: the GTK main thread only; GTK must be initialised first.
//
// Failure: values are not checked; every value goes to the store as read.
// A save that fails keeps the dialog open and says so, with the reason, in
// a message box over it (OnSave).
#ifndef TALVENNA_CONFIG_SETTINGS_DLG_H_
#define TALVENNA_CONFIG_SETTINGS_DLG_H_

#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings.h"
#include "gui/dialog.h"
#include "platform/win_app.h"

// Control ids of the dialog template.
enum : int {
  IDOK = 1,
  IDC_SAVE = 1002,
  IDC_CANCEL_BUTTON = 1003,
  IDC_MAIN_PATH = 1004,
  IDC_RSS_URL = 1005,
  IDC_TEMPLATE_URL = 1006,
  IDC_HTTP_AUTH = 1009,
  IDC_HTTP_USER = 1010,
  IDC_HTTP_PASSWORD = 1011,
  IDC_DOWNLOAD_PERIOD = 1012,
  IDC_SHOW_PERIOD = 1014,
  IDC_SHOW_UNIT = 1017,
  IDC_DOWNLOAD_UNIT = 1018,
  IDC_TEMPLATE_FROM_RSS = 1019,
  IDC_TITLE_FONT = 1021,
  IDC_TITLE_FONT_PICK = 1022,
  IDC_TEXT_FONT = 1023,
  IDC_TEXT_FONT_PICK = 1024,
  IDC_IMG_WIDTH = 1025,
  IDC_IMG_HEIGHT = 1026,
  IDC_LOGO = 1027,
  IDC_SITE_ADDRESS = 1029,
};

// The message box of a save that failed.
inline constexpr char kSaveFailedText[] = "Не удалось сохранить параметры";

class CSettingsDlg : public CDialog {
 public:
  // Builds the window and all its controls, not yet shown.
  CSettingsDlg(CWinApp& store, SaverSettings& settings);

  // Fills the controls, shows the window centred with the focus on
  // "Сохранить", and runs a nested main loop until a command ends the
  // dialog. Returns the result: IDC_SAVE after saving, IDC_CANCEL_BUTTON
  // after cancelling, IDOK when Enter in a field ended it.
  int DoModal();

  // Fills every control from the settings record. Returns true.
  bool OnInitDialog();
  // Copies the controls (all but the font descriptions) into the settings
  // record, stores it and ends the dialog with IDC_SAVE. When the store
  // cannot be written, the dialog stays open, the store is unchanged and a
  // modal message box over the dialog gives kSaveFailedText and the reason;
  // the box closes with its button or with the dialog.
  void OnSave();
  // Ends the dialog with IDC_CANCEL_BUTTON; nothing is copied or stored.
  void OnCancel();
  void OnHttpAuth();
  void EnableAuthFields(bool enable);
  void OnTemplateFromRss();
  // Let the user pick the title or text font; a confirmed choice sets the
  // face name and the size in whole points and refreshes the descriptions.
  void OnTitleFont();
  void OnTextFont();
  void UpdateFontTexts();

  // Shows `seconds` in `edit` as a number of the largest unit it strictly
  // exceeds, and selects that unit in `unit_box`.
  void DisplayPeriod(int32_t seconds, GtkWidget* edit,
                     GtkComboBoxText* unit_box);
  // Reads a period back: the edit as an unsigned number times the unit's
  // factor, in seconds, at most INT32_MAX.
  int32_t ReadPeriod(GtkWidget* edit, GtkComboBoxText* unit_box);

  // Pixels per dialog unit across and down for the dialog's font.
  double UnitX() const { return unit_x_; }
  double UnitY() const { return unit_y_; }

  GtkComboBoxText* m_cbShowUnit = nullptr;
  GtkComboBoxText* m_cbDownloadUnit = nullptr;

 private:
  struct Control {
    int id;  // 0 for the static texts that have none
    GtkWidget* widget;
    bool tab_stop;
  };

  void BuildControls();
  void Place(int id, GtkWidget* widget, int x, int y, int cx, int cy,
             bool visible, bool tab_stop);
  void PickFont(std::string& face, int32_t& size);
  void SetText(int id, const std::string& text);
  std::string GetText(int id) const;
  bool IsChecked(int id) const;
  void SetCheck(int id, bool checked);
  void MoveFocus(bool forward);
  static gboolean OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self);

  CWinApp& store_;
  SaverSettings& settings_;
  double unit_x_ = 1.5;
  double unit_y_ = 1.625;
  std::vector<Control> tab_order_;  // template order = tab order
};

// The settings mode: runs the settings dialog modally on `settings`, saved
// into `store`, and returns true. When no display can be opened it says so
// (OpenDisplay), does nothing else and returns false.
bool RunSettingsDialog(CWinApp& store, SaverSettings& settings);

#endif  // TALVENNA_CONFIG_SETTINGS_DLG_H_
