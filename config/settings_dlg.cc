#include "config/settings_dlg.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/settings.h"
#include "res/resources.h"

namespace {

constexpr char kCaption[] = "Параметры Talvenna Screen Saver";
constexpr char kWindowName[] = "talvenna-settings";
constexpr int kDialogWidth = 263;  // dialog units
constexpr int kDialogHeight = 118;

// The unit boxes' entries by position; the position is also the item data
// and the power of 60 that turns the number into seconds.
constexpr const char* kUnitTexts[] = {"секунд", "минут", "часа"};
constexpr double kUnitFactors[] = {1.0, 60.0, 3600.0};

// The dialog's controls keep compact metrics: their rectangles come from
// the dialog template, so the theme's generous paddings would make fields
// overflow them. The address label carries the logo's colours.
constexpr char kCss[] = R"(
#talvenna-settings entry { min-height: 0; padding-top: 1px; padding-bottom: 1px; }
#talvenna-settings button { min-height: 0; padding: 1px 4px; }
#talvenna-settings combobox button { min-width: 0; padding: 1px 2px; }
#talvenna-site-address {
  font-family: Arial, "Liberation Sans", "Nimbus Sans", sans-serif;
  font-size: 12pt;
  font-weight: bold;
  color: rgb(0, 0, 0);
  background-color: rgb(212, 208, 200);
}
)";

void InstallCss() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(
      gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
      GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// Reads a number from a dialog field: leading blanks skipped, a
// minus sign only when signed, then decimal digits up to the first other
// character. No digit, or a value outside the unsigned or signed 32-bit
// range, reads as 0.
int64_t ReadDlgInt(const std::string& text, bool is_signed) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return 0;
  bool negative = false;
  if (is_signed && text[i] == '-') {
    negative = true;
    ++i;
  }
  const int64_t limit = !is_signed ? UINT32_MAX
                        : negative ? -static_cast<int64_t>(INT32_MIN)
                                   : INT32_MAX;
  int64_t n = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    n = n * 10 + (text[i] - '0');
    if (n > limit) return 0;
  }
  if (digits == 0) return 0;
  return negative ? -n : n;
}

// The position of the unit a unit box stands for: its selected entry, or,
// after typing, the entry whose text was typed; any other text is seconds.
int UnitOf(GtkComboBoxText* unit_box) {
  const char* id = gtk_combo_box_get_active_id(GTK_COMBO_BOX(unit_box));
  if (id) return std::atoi(id);
  gchar* typed = gtk_combo_box_text_get_active_text(unit_box);
  int unit = 0;
  for (int i = 0; typed && i < 3; ++i)
    if (std::string(typed) == kUnitTexts[i]) unit = i;
  g_free(typed);
  return unit;
}

GtkEntry* EntryOf(GtkWidget* widget) {
  if (GTK_IS_COMBO_BOX(widget))
    return GTK_ENTRY(gtk_bin_get_child(GTK_BIN(widget)));
  return GTK_IS_ENTRY(widget) ? GTK_ENTRY(widget) : nullptr;
}

GtkWidget* NewEdit() {
  GtkWidget* edit = gtk_entry_new();
  // The template rectangle sets the width, not a character count.
  gtk_entry_set_width_chars(GTK_ENTRY(edit), 1);
  return edit;
}

GtkWidget* NewStatic(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_yalign(GTK_LABEL(label), 0);
  return label;
}

// The button never becomes the window's default widget, because OnKeyPress decides by itself what
// Enter does.
GtkWidget* NewButton(const char* text) {
  GtkWidget* button = gtk_button_new_with_label(text);
  gtk_widget_set_can_default(button, FALSE);
  gtk_widget_set_receives_default(button, FALSE);
  return button;
}

GtkWidget* NewUnitBox() {
  GtkWidget* box = gtk_combo_box_text_new_with_entry();
  gtk_entry_set_width_chars(EntryOf(box), 1);
  return box;
}

// A resource that cannot be opened or decoded is not fatal: the pixbuf stays null and the image is
// simply empty, with the rest of the dialog unaffected.
GtkWidget* NewLogo() {
  GError* error = nullptr;
  GInputStream* stream =
      g_resource_open_stream(talvenna_res_get_resource(), kLogoResource,
                             G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  GdkPixbuf* pixbuf =
      stream ? gdk_pixbuf_new_from_stream(stream, nullptr, &error) : nullptr;
  g_clear_error(&error);
  if (stream) g_object_unref(stream);
  GtkWidget* image = gtk_image_new_from_pixbuf(pixbuf);
  // The image widget keeps its own reference to the picture.
  if (pixbuf) g_object_unref(pixbuf);
  return image;
}

// The dialog's window, with the dialog's style sheet in place first.
GtkWidget* NewWindow() {
  InstallCss();
  return gtk_window_new(GTK_WINDOW_TOPLEVEL);
}

}  // namespace

// NewWindow runs while the base class is being constructed, so the style sheet is in place before
// the window or any control exists.
CSettingsDlg::CSettingsDlg(CWinApp& store, SaverSettings& settings)
    : CDialog(NewWindow()), store_(store), settings_(settings) {
  gtk_widget_set_name(window_, kWindowName);
  gtk_window_set_title(GTK_WINDOW(window_), kCaption);
  gtk_window_set_type_hint(GTK_WINDOW(window_), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);
  gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);

  // Dialog units follow the dialog's font: a quarter of the average width
  // of the Latin letters across, an eighth of the line height down.
  PangoLayout* layout = gtk_widget_create_pango_layout(
      window_, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  int cx = 0, cy = 0;
  pango_layout_get_pixel_size(layout, &cx, &cy);
  g_object_unref(layout);
  if (cx > 0 && cy > 0) {
    // The sample has 52 letters. If it measures 364 by 16 pixels, a letter averages 7 pixels, so a
    // unit is 1.75 pixels across and 2 down, and the 263 by 118 dialog becomes 460 by 236 pixels.
    // Without a usable measurement the units keep their earlier values.
    unit_x_ = cx / 52.0 / 4.0;
    unit_y_ = cy / 8.0;
  }

  gtk_widget_set_size_request(fixed_,
                              static_cast<int>(kDialogWidth * unit_x_ + 0.5),
                              static_cast<int>(kDialogHeight * unit_y_ + 0.5));
  gtk_widget_show(fixed_);
  // Must follow the measurement above, since Place turns units into pixels at once.
  BuildControls();

  g_signal_connect(window_, "key-press-event", G_CALLBACK(OnKeyPress), this);
  g_signal_connect_swapped(window_, "delete-event",
                           G_CALLBACK(+[](CSettingsDlg* d) -> gboolean {
                             // Closing the window counts as Cancel. Returning TRUE stops GTK from
                             // destroying the window, which DoModal still hides after the loop
                             // ends.
                             d->OnCancel();
                             return TRUE;
                           }),
                           this);
}

void CSettingsDlg::BuildControls() {
  constexpr bool kShown = true, kHidden = false;
  constexpr bool kTab = true, kNoTab = false;
  Place(0, NewStatic("Директория данных:"), 7, 7, 70, 10, kHidden, kNoTab);
  Place(IDC_SAVE, NewButton("Сохранить"), 60, 96, 60, 15, kShown, kTab);
  Place(IDC_CANCEL_BUTTON, NewButton("Отмена"), 135, 96, 60, 15, kShown, kTab);
  Place(IDC_MAIN_PATH, NewEdit(), 78, 7, 30, 12, kHidden, kNoTab);
  Place(0, NewStatic("Адрес rss"), 7, 7, 32, 8, kHidden, kNoTab);
  Place(IDC_RSS_URL, NewEdit(), 78, 7, 27, 12, kHidden, kNoTab);
  Place(0, NewStatic("Адрес template"), 7, 7, 50, 8, kHidden, kNoTab);
  Place(IDC_TEMPLATE_URL, NewEdit(), 7, 7, 55, 12, kHidden, kNoTab);
  Place(IDC_HTTP_AUTH, gtk_check_button_new_with_label("HTTP авторизация"), 7,
        7, 81, 10, kHidden, kNoTab);
  Place(0, NewStatic("Имя:"), 7, 7, 20, 10, kHidden, kNoTab);
  Place(0, NewStatic("Пароль"), 7, 7, 25, 10, kHidden, kNoTab);
  Place(IDC_HTTP_USER, NewEdit(), 7, 7, 19, 12, kHidden, kNoTab);
  GtkWidget* password = NewEdit();
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(password), GTK_INPUT_PURPOSE_PASSWORD);
  Place(IDC_HTTP_PASSWORD, password, 7, 7, 39, 12, kHidden, kNoTab);
  Place(0, NewStatic("Период скачивания"), 7, 63, 68, 8, kShown, kNoTab);
  Place(IDC_DOWNLOAD_PERIOD, NewEdit(), 81, 62, 110, 12, kShown, kTab);
  Place(0, NewStatic("Период отображения"), 7, 79, 73, 8, kShown, kNoTab);
  Place(IDC_SHOW_PERIOD, NewEdit(), 82, 79, 110, 12, kShown, kTab);
  // The template's 60 units of height include the dropped-down list.
  Place(IDC_SHOW_UNIT, NewUnitBox(), 197, 79, 55, 12, kShown, kTab);
  Place(IDC_DOWNLOAD_UNIT, NewUnitBox(), 197, 63, 55, 12, kShown, kTab);
  Place(IDC_TEMPLATE_FROM_RSS,
        gtk_check_button_new_with_label("Брать ссылку на template из rss"), 7,
        7, 122, 10, kHidden, kNoTab);
  Place(0, NewStatic("Для загаловка"), 7, 7, 55, 10, kHidden, kNoTab);
  Place(IDC_TITLE_FONT, NewEdit(), 7, 7, 22, 12, kHidden, kNoTab);
  Place(IDC_TITLE_FONT_PICK, NewButton("Выбрать"), 7, 7, 55, 10, kHidden,
        kNoTab);
  Place(0, NewStatic("Для текста"), 7, 7, 55, 10, kHidden, kNoTab);
  Place(IDC_TEXT_FONT, NewEdit(), 7, 7, 16, 12, kHidden, kNoTab);
  Place(IDC_TEXT_FONT_PICK, NewButton("Выбрать"), 7, 7, 55, 10, kHidden,
        kNoTab);
  Place(0, NewStatic("Соотношение экрана"), 7, 7, 25, 10, kHidden, kNoTab);
  GtkWidget* width = NewEdit();
  gtk_entry_set_input_purpose(GTK_ENTRY(width), GTK_INPUT_PURPOSE_DIGITS);
  Place(IDC_IMG_WIDTH, width, 7, 7, 10, 12, kHidden, kNoTab);
  Place(0, NewStatic("x"), 7, 7, 8, 10, kHidden, kNoTab);
  GtkWidget* height = NewEdit();
  gtk_entry_set_input_purpose(GTK_ENTRY(height), GTK_INPUT_PURPOSE_DIGITS);
  Place(IDC_IMG_HEIGHT, height, 7, 7, 10, 12, kHidden, kNoTab);
  // The picture keeps its own pixels, centred in the logo's rectangle.
  Place(IDC_LOGO, NewLogo(), 13, 7, 237, 33, kShown, kNoTab);
  GtkWidget* site =
      gtk_label_new((std::string("http://") + kProductHost).c_str());
  gtk_widget_set_name(site, "talvenna-site-address");
  Place(IDC_SITE_ADDRESS, site, 92, 41, 95, 15, kShown, kNoTab);
  // An address wider than its rectangle grows to both sides, so that it
  // stays centred under the logo's text.
  int site_width = 0, rect_width = 0;
  gtk_widget_get_preferred_width(site, &site_width, nullptr);
  gtk_widget_get_size_request(site, &rect_width, nullptr);
  if (site_width > rect_width) {
    gtk_fixed_move(
        GTK_FIXED(fixed_), site,
        static_cast<int>(92 * unit_x_ + 0.5) - (site_width - rect_width) / 2,
        static_cast<int>(41 * unit_y_ + 0.5));
  }

  m_cbShowUnit = GTK_COMBO_BOX_TEXT(GetDlgItem(IDC_SHOW_UNIT));
  m_cbDownloadUnit = GTK_COMBO_BOX_TEXT(GetDlgItem(IDC_DOWNLOAD_UNIT));

  auto on = [this](int id, const char* signal, void (*pfn)(CSettingsDlg*)) {
    g_signal_connect_swapped(GetDlgItem(id), signal, G_CALLBACK(pfn), this);
  };
  on(IDC_SAVE, "clicked", [](CSettingsDlg* d) { d->OnSave(); });
  on(IDC_CANCEL_BUTTON, "clicked", [](CSettingsDlg* d) { d->OnCancel(); });
  on(IDC_HTTP_AUTH, "toggled", [](CSettingsDlg* d) { d->OnHttpAuth(); });
  on(IDC_TEMPLATE_FROM_RSS, "toggled",
     [](CSettingsDlg* d) { d->OnTemplateFromRss(); });
  on(IDC_TITLE_FONT_PICK, "clicked", [](CSettingsDlg* d) { d->OnTitleFont(); });
  on(IDC_TEXT_FONT_PICK, "clicked", [](CSettingsDlg* d) { d->OnTextFont(); });
}

void CSettingsDlg::Place(int id, GtkWidget* widget, int x, int y, int cx,
                         int cy, bool visible, bool tab_stop) {
  auto px = [](int n, double unit) { return static_cast<int>(n * unit + 0.5); };
  if (cx > 0 && cy > 0)
    gtk_widget_set_size_request(widget, px(cx, unit_x_), px(cy, unit_y_));
  gtk_fixed_put(GTK_FIXED(fixed_), widget, px(x, unit_x_), px(y, unit_y_));
  if (visible) {
    gtk_widget_show_all(widget);
  } else {
    gtk_widget_set_sensitive(widget, FALSE);
  }
  tab_order_.push_back({id, widget, tab_stop});
  if (id) SetDlgItem(id, widget);
}

void CSettingsDlg::SetText(int id, const std::string& text) {
  GtkWidget* widget = GetDlgItem(id);
  if (GtkEntry* entry = EntryOf(widget))
    gtk_entry_set_text(entry, text.c_str());
  else if (GTK_IS_LABEL(widget))
    gtk_label_set_text(GTK_LABEL(widget), text.c_str());
}

std::string CSettingsDlg::GetText(int id) const {
  GtkEntry* entry = EntryOf(GetDlgItem(id));
  return entry ? gtk_entry_get_text(entry) : "";
}

bool CSettingsDlg::IsChecked(int id) const {
  return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(GetDlgItem(id)));
}

void CSettingsDlg::SetCheck(int id, bool checked) {
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(GetDlgItem(id)), checked);
}

int CSettingsDlg::DoModal() {
  ResetEnd();
  // The focus is placed before the window shows, or GTK would put it on the
  // first field of its own choosing.
  if (OnInitDialog()) {
    for (const Control& c : tab_order_) {
      if (c.tab_stop && gtk_widget_is_sensitive(c.widget) &&
          gtk_widget_get_visible(c.widget)) {
        gtk_widget_grab_focus(c.widget);
        break;
      }
    }
  }
  gtk_widget_show(window_);
  const int result = RunModalLoop();
  gtk_widget_hide(window_);
  return result;
}

bool CSettingsDlg::OnInitDialog() {
  SetText(IDC_MAIN_PATH, settings_.m_strMainPath);
  SetText(IDC_RSS_URL, settings_.m_strRssUrl);
  SetText(IDC_TEMPLATE_URL, settings_.m_strTemplateUrl);
  SetCheck(IDC_HTTP_AUTH, settings_.m_bHttpAuth);
  // The "toggled" signal comes only when a box changes state, so setting a box to the state it
  // already has would not run OnHttpAuth. The dependent fields are therefore set directly, here
  // and for the template address below.
  EnableAuthFields(settings_.m_bHttpAuth);
  SetCheck(IDC_TEMPLATE_FROM_RSS, settings_.m_bTemplateFromRss);
  gtk_widget_set_sensitive(GetDlgItem(IDC_TEMPLATE_URL),
                           !settings_.m_bTemplateFromRss);
  SetText(IDC_HTTP_USER, settings_.m_strHttpUser);
  SetText(IDC_HTTP_PASSWORD, settings_.m_strHttpPassword);
  // Emptied first, so that running the dialog again does not list each unit twice.
  gtk_combo_box_text_remove_all(m_cbDownloadUnit);
  gtk_combo_box_text_remove_all(m_cbShowUnit);
  for (int i = 0; i < 3; ++i) {
    // The position doubles as the entry's id, which DisplayPeriod selects by and UnitOf turns back
    // into a number. The boxes must be filled before DisplayPeriod is called.
    std::string data = std::to_string(i);
    gtk_combo_box_text_insert(m_cbDownloadUnit, i, data.c_str(), kUnitTexts[i]);
    gtk_combo_box_text_insert(m_cbShowUnit, i, data.c_str(), kUnitTexts[i]);
  }
  DisplayPeriod(settings_.m_nDownloadPeriod, GetDlgItem(IDC_DOWNLOAD_PERIOD),
                m_cbDownloadUnit);
  DisplayPeriod(settings_.m_nShowPeriod, GetDlgItem(IDC_SHOW_PERIOD),
                m_cbShowUnit);
  SetText(IDC_IMG_HEIGHT, std::to_string(settings_.m_nImgHeight));
  SetText(IDC_IMG_WIDTH, std::to_string(settings_.m_nImgWidth));
  UpdateFontTexts();
  return true;
}

void CSettingsDlg::DisplayPeriod(int32_t seconds, GtkWidget* edit,
                                 GtkComboBoxText* unit_box) {
  int unit = seconds > 3600 ? 2 : seconds > 60 ? 1 : 0;
  auto number = static_cast<int32_t>(seconds / kUnitFactors[unit]);
  gtk_entry_set_text(EntryOf(edit), std::to_string(number).c_str());
  gtk_combo_box_set_active_id(GTK_COMBO_BOX(unit_box),
                              std::to_string(unit).c_str());
}

int32_t CSettingsDlg::ReadPeriod(GtkWidget* edit, GtkComboBoxText* unit_box) {
  double seconds = static_cast<double>(
                       ReadDlgInt(gtk_entry_get_text(EntryOf(edit)), false)) *
                   kUnitFactors[UnitOf(unit_box)];
  // Larger periods would wrap around in the 32-bit fields.
  if (seconds > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(seconds);
}

void CSettingsDlg::OnSave() {
  settings_.m_strMainPath = GetText(IDC_MAIN_PATH);
  settings_.m_strRssUrl = GetText(IDC_RSS_URL);
  settings_.m_strTemplateUrl = GetText(IDC_TEMPLATE_URL);
  settings_.m_strHttpUser = GetText(IDC_HTTP_USER);
  settings_.m_strHttpPassword = GetText(IDC_HTTP_PASSWORD);
  settings_.m_bHttpAuth = IsChecked(IDC_HTTP_AUTH);
  settings_.m_nDownloadPeriod =
      ReadPeriod(GetDlgItem(IDC_DOWNLOAD_PERIOD), m_cbDownloadUnit);
  settings_.m_nShowPeriod =
      ReadPeriod(GetDlgItem(IDC_SHOW_PERIOD), m_cbShowUnit);
  settings_.m_bTemplateFromRss = IsChecked(IDC_TEMPLATE_FROM_RSS);
  settings_.m_nImgHeight =
      static_cast<int32_t>(ReadDlgInt(GetText(IDC_IMG_HEIGHT), true));
  settings_.m_nImgWidth =
      static_cast<int32_t>(ReadDlgInt(GetText(IDC_IMG_WIDTH), true));
  std::string err;
  if (SaveSettings(store_, settings_, &err)) {
    EndDialog(IDC_SAVE);
    return;
  }
  GtkWidget* box = gtk_message_dialog_new(
      GetWindow(),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL |
                                  GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", kSaveFailedText);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s",
                                           err.c_str());
  gtk_window_set_title(GTK_WINDOW(box), kCaption);
  g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(box);
}

// Shared by the Cancel button, Esc and closing the window. It neither reads the controls nor calls
// SaveSettings.
void CSettingsDlg::OnCancel() { EndDialog(IDC_CANCEL_BUTTON); }

void CSettingsDlg::OnHttpAuth() { EnableAuthFields(IsChecked(IDC_HTTP_AUTH)); }

void CSettingsDlg::EnableAuthFields(bool enable) {
  gtk_widget_set_sensitive(GetDlgItem(IDC_HTTP_USER), enable);
  gtk_widget_set_sensitive(GetDlgItem(IDC_HTTP_PASSWORD), enable);
}

// The template address can be edited only while it is not taken from the feed.
void CSettingsDlg::OnTemplateFromRss() {
  gtk_widget_set_sensitive(GetDlgItem(IDC_TEMPLATE_URL),
                           !IsChecked(IDC_TEMPLATE_FROM_RSS));
}

void CSettingsDlg::OnTitleFont() {
  PickFont(settings_.m_strTitleFont, settings_.m_nTitleSize);
}

void CSettingsDlg::OnTextFont() {
  PickFont(settings_.m_strTextFont, settings_.m_nTextSize);
}

void CSettingsDlg::PickFont(std::string& face, int32_t& size) {
  // No font is preset: the chooser opens on its own default.
  GtkWidget* chooser = gtk_font_chooser_dialog_new("Шрифт", GetWindow());
  gtk_font_chooser_set_level(
      GTK_FONT_CHOOSER(chooser),
      static_cast<GtkFontChooserLevel>(GTK_FONT_CHOOSER_LEVEL_FAMILY |
                                       GTK_FONT_CHOOSER_LEVEL_STYLE |
                                       GTK_FONT_CHOOSER_LEVEL_SIZE));
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_OK) {
    PangoFontDescription* desc =
        gtk_font_chooser_get_font_desc(GTK_FONT_CHOOSER(chooser));
    if (desc) {
      const char* family = pango_font_description_get_family(desc);
      face = family ? family : "";
      // Whole points, truncated: 10.5 points gives 10.
      size = pango_font_description_get_size(desc) / PANGO_SCALE;
      pango_font_description_free(desc);
    }
    UpdateFontTexts();
  }
  gtk_widget_destroy(chooser);
}

// Shows each font as family and size, such as "Arial; 12".
void CSettingsDlg::UpdateFontTexts() {
  SetText(IDC_TITLE_FONT, settings_.m_strTitleFont + "; " +
                              std::to_string(settings_.m_nTitleSize));
  SetText(IDC_TEXT_FONT, settings_.m_strTextFont + "; " +
                             std::to_string(settings_.m_nTextSize));
}

void CSettingsDlg::MoveFocus(bool forward) {
  GtkWidget* focus = gtk_window_get_focus(GetWindow());
  const int n = static_cast<int>(tab_order_.size());
  int at = -1;
  for (int i = 0; i < n && focus; ++i) {
    GtkWidget* w = tab_order_[i].widget;
    if (w == focus || gtk_widget_is_ancestor(focus, w)) at = i;
  }
  if (at < 0) at = forward ? n - 1 : 0;
  for (int step = 1; step <= n; ++step) {
    const Control& c = tab_order_[(at + (forward ? step : n - step)) % n];
    if (c.tab_stop && gtk_widget_get_visible(c.widget) &&
        gtk_widget_is_sensitive(c.widget)) {
      gtk_widget_grab_focus(c.widget);
      return;
    }
  }
}

// The dialog keyboard: Tab walks the tab order of the template, Esc
// cancels, and Enter clicks the focused push button; with the focus on any
// other control Enter is the dialog's plain OK, which stores nothing.
gboolean CSettingsDlg::OnKeyPress(GtkWidget*, GdkEventKey* event,
                                  gpointer self) {
  // This handler runs before the window passes the key on to the focused control, so TRUE keeps
  // the key from that control and FALSE lets ordinary typing through.
  auto* dlg = static_cast<CSettingsDlg*>(self);
  switch (event->keyval) {
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
      dlg->MoveFocus(!(event->state & GDK_SHIFT_MASK));
      return TRUE;
    // Shift+Tab commonly arrives as this key of its own, so it goes backward without looking at
    // the modifier.
    case GDK_KEY_ISO_Left_Tab:
      dlg->MoveFocus(false);
      return TRUE;
    case GDK_KEY_Escape:
      dlg->OnCancel();
      return TRUE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: {
      GtkWidget* focus = gtk_window_get_focus(dlg->GetWindow());
      // Check boxes and the arrow of a unit box are toggle buttons, which GTK derives from the
      // push button; they are excluded so that Enter does not flip them.
      if (focus && GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus))
        gtk_button_clicked(GTK_BUTTON(focus));
      else
        dlg->EndDialog(IDOK);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

bool RunSettingsDialog(CWinApp& store, SaverSettings& settings) {
  if (!OpenDisplay(store.app_name)) return false;
  CSettingsDlg dlg(store, settings);
  dlg.DoModal();
  return true;
}
