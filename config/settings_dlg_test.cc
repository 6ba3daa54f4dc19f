#include "config/settings_dlg.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines macros (None, Bool) that clash with its names.
#include <gdk/gdkx.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "gui/test_support.h"
#include "platform/protect.h"
#include "tests/temp_dir.h"
#include "tests/temp_store.h"

namespace {

// A settings record with every field set apart from its default, so that a
// value that does not pass through a save unchanged shows.
void FillRecord(SaverSettings& app) {
  // The space in the path, the Cyrillic user name and the punctuation in the password are there to
  // show any loss in the trip through GTK entries and the store.
  app.m_strMainPath = "/srv/saver data/Data";
  app.m_strRssUrl = "http://feeds.test/rss.html";
  app.m_strTemplateUrl = "http://feeds.test/t.html?a=1";
  app.m_bHttpAuth = true;
  app.m_strHttpUser = "Пользователь";
  app.m_strHttpPassword = "p@ss w;rd";
  // Both periods survive the rounding to a unit: 7200 shows as 2 hours and reads back as 2 * 3600,
  // and 7 stays in seconds.
  app.m_nDownloadPeriod = 7200;
  app.m_nShowPeriod = 7;
  app.m_bTemplateFromRss = true;
  app.m_strTitleFont = "Times New Roman";
  app.m_nTitleSize = 20;
  app.m_strTextFont = "Times New Roman";
  app.m_nTextSize = 12;
  // A negative height shows that image sizes are read back as signed numbers, unlike the periods,
  // where a minus sign gives 0.
  app.m_nImgHeight = -3;
  app.m_nImgWidth = 16;
}

// Answers the font chooser that the dialog opens: picks `font` and
// confirms, or cancels when `font` is null.
void AnswerFontChooser(const char* font) {
  // Carries the answer into the idle callback. Only the pointer is kept, so the font string must
  // live until the chooser has been answered; the callers pass literals.
  struct Answer {
    const char* font;
  };
  // Must be queued before the picker is opened: the picker returns only after its chooser closes,
  // so the answer has to come from an idle callback that runs inside the chooser's own loop.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* answer = static_cast<Answer*>(data);
        GList* windows = gtk_window_list_toplevels();
        GtkWidget* chooser = nullptr;
        // A chooser that exists but is not yet visible is passed over, so the response goes only
        // to one that is on the screen.
        for (GList* l = windows; l; l = l->next)
          if (GTK_IS_FONT_CHOOSER_DIALOG(l->data) &&
              gtk_widget_get_visible(GTK_WIDGET(l->data)))
            chooser = GTK_WIDGET(l->data);
        // Frees the list alone; the windows in it belong to GTK.
        g_list_free(windows);
        // Stays queued and looks again on the next idle turn until the chooser has appeared.
        if (!chooser) return G_SOURCE_CONTINUE;
        if (answer->font) {
          gtk_font_chooser_set_font(GTK_FONT_CHOOSER(chooser), answer->font);
          gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_OK);
        } else {
          gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
        }
        // Freed only on the path that also removes the source, because every earlier turn needs
        // the data again.
        delete answer;
        return G_SOURCE_REMOVE;
      },
      new Answer{font});
}

class SettingsDlgTest : public TempStoreTest {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp, and gtest then skips the test body, so no dialog is built
    // without a display.
    ASSERT_NE(getenv("DISPLAY"), nullptr)
        << "the dialog tests need an X display: run them under xvfb-run";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
        << "cannot open the display " << getenv("DISPLAY");
    FillRecord(settings_);
  }

  static std::string Text(CSettingsDlg& dlg, int id) {
    GtkWidget* w = dlg.GetDlgItem(id);
    if (GTK_IS_COMBO_BOX(w)) w = gtk_bin_get_child(GTK_BIN(w));
    if (GTK_IS_ENTRY(w)) return gtk_entry_get_text(GTK_ENTRY(w));
    if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
    if (GTK_IS_BUTTON(w)) return gtk_button_get_label(GTK_BUTTON(w));
    return "";
  }

  static void SetText(CSettingsDlg& dlg, int id, const std::string& text) {
    GtkWidget* w = dlg.GetDlgItem(id);
    if (GTK_IS_COMBO_BOX(w)) w = gtk_bin_get_child(GTK_BIN(w));
    gtk_entry_set_text(GTK_ENTRY(w), text.c_str());
  }

  // Handles what is queued now, including pending layout work, but does not wait for events still
  // to come.
  static void Flush() {
    while (gtk_events_pending()) gtk_main_iteration();
  }

  // Runs xdotool with `args` and waits for it; the X server has queued the
  // events it made for this process once it returns.
  static void Xdotool(const std::string& args) {
    int status = -1;
    std::string cmd = "xdotool " + args;
    // A false return means that xdotool could not be started; a nonzero status means that it ran
    // and failed. An ASSERT leaves only this helper, so the calling test goes on and fails on its
    // result as well.
    ASSERT_TRUE(g_spawn_command_line_sync(cmd.c_str(), nullptr, nullptr,
                                          &status, nullptr))
        << cmd;
    ASSERT_EQ(status, 0) << cmd;
  }

  // The widget must be realised, since it has no GDK window before that; RunModal's action runs
  // late enough.
  static std::string Xid(GtkWidget* w) {
    return std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(w)));
  }

  // Runs the dialog modally; once its window is on the screen, runs
  // `action`, which drives it. A dialog still open after a minute is ended
  // with -1 so that a broken key path fails instead of hanging.
  int RunModal(CSettingsDlg& dlg, std::function<void()> action) {
    struct Pending {
      std::function<void()> action;
    } pending{std::move(action)};
    gulong map = g_signal_connect_swapped(
        dlg.GetWindow(), "map-event", G_CALLBACK(+[](Pending* p) -> gboolean {
          g_idle_add(
              [](gpointer data) -> gboolean {
                static_cast<Pending*>(data)->action();
                return G_SOURCE_REMOVE;
              },
              p);
          return FALSE;
        }),
        &pending);
    guint guard = g_timeout_add_seconds(
        60,
        [](gpointer d) -> gboolean {
          static_cast<CSettingsDlg*>(d)->EndDialog(-1);
          return G_SOURCE_REMOVE;
        },
        &dlg);
    int result = dlg.DoModal();
    g_source_remove(guard);
    g_signal_handler_disconnect(dlg.GetWindow(), map);
    Flush();
    return result;
  }

  // Gives the dialog the keyboard focus of the X server and types `keys`
  // (xdotool key names) into it.
  static void Type(CSettingsDlg& dlg, const std::string& keys) {
    // The window must hold the X focus before the keys are sent, hence --sync. The call blocks the
    // GTK thread, so the dialog handles the queued keys only after the action has returned to the
    // main loop.
    Xdotool("windowfocus --sync " + Xid(GTK_WIDGET(dlg.GetWindow())) +
            " key --delay 20 " + keys);
  }
};

TEST_F(SettingsDlgTest, TemplateControlsWithTheirKindsTextsAndStates) {
  struct Row {
    int id;
    GType type;
    const char* text;
    bool visible;
  } rows[] = {
      {IDC_SAVE, GTK_TYPE_BUTTON, "Сохранить", true},
      {IDC_CANCEL_BUTTON, GTK_TYPE_BUTTON, "Отмена", true},
      {IDC_MAIN_PATH, GTK_TYPE_ENTRY, "", false},
      {IDC_RSS_URL, GTK_TYPE_ENTRY, "", false},
      {IDC_TEMPLATE_URL, GTK_TYPE_ENTRY, "", false},
      {IDC_HTTP_AUTH, GTK_TYPE_CHECK_BUTTON, "HTTP авторизация", false},
      {IDC_HTTP_USER, GTK_TYPE_ENTRY, "", false},
      {IDC_HTTP_PASSWORD, GTK_TYPE_ENTRY, "", false},
      {IDC_DOWNLOAD_PERIOD, GTK_TYPE_ENTRY, "", true},
      {IDC_SHOW_PERIOD, GTK_TYPE_ENTRY, "", true},
      {IDC_SHOW_UNIT, GTK_TYPE_COMBO_BOX_TEXT, "", true},
      {IDC_DOWNLOAD_UNIT, GTK_TYPE_COMBO_BOX_TEXT, "", true},
      {IDC_TEMPLATE_FROM_RSS, GTK_TYPE_CHECK_BUTTON,
       "Брать ссылку на template из rss", false},
      {IDC_TITLE_FONT, GTK_TYPE_ENTRY, "", false},
      {IDC_TITLE_FONT_PICK, GTK_TYPE_BUTTON, "Выбрать", false},
      {IDC_TEXT_FONT, GTK_TYPE_ENTRY, "", false},
      {IDC_TEXT_FONT_PICK, GTK_TYPE_BUTTON, "Выбрать", false},
      {IDC_IMG_WIDTH, GTK_TYPE_ENTRY, "", false},
      {IDC_IMG_HEIGHT, GTK_TYPE_ENTRY, "", false},
      {IDC_LOGO, GTK_TYPE_IMAGE, "", true},
      {IDC_SITE_ADDRESS, GTK_TYPE_LABEL, "http://www.talvenna.example", true},
  };
  CSettingsDlg dlg(store_, settings_);
  EXPECT_STREQ(gtk_window_get_title(dlg.GetWindow()),
               "Параметры Talvenna Screen Saver");
  EXPECT_FALSE(gtk_window_get_resizable(dlg.GetWindow()));
  for (const Row& r : rows) {
    GtkWidget* w = dlg.GetDlgItem(r.id);
    ASSERT_NE(w, nullptr) << r.id;
    EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(w, r.type)) << r.id;
    if (*r.text) {
      EXPECT_EQ(Text(dlg, r.id), r.text) << r.id;
    }
    EXPECT_EQ(gtk_widget_get_visible(w), r.visible) << r.id;
    if (!r.visible) {
      EXPECT_FALSE(gtk_widget_get_sensitive(w)) << r.id;
    }
  }
  EXPECT_FALSE(
      gtk_entry_get_visibility(GTK_ENTRY(dlg.GetDlgItem(IDC_HTTP_PASSWORD))));
  EXPECT_EQ(dlg.m_cbShowUnit,
            GTK_COMBO_BOX_TEXT(dlg.GetDlgItem(IDC_SHOW_UNIT)));
  EXPECT_EQ(dlg.m_cbDownloadUnit,
            GTK_COMBO_BOX_TEXT(dlg.GetDlgItem(IDC_DOWNLOAD_UNIT)));

  dlg.OnInitDialog();
  for (GtkComboBoxText* box : {dlg.m_cbShowUnit, dlg.m_cbDownloadUnit}) {
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(box));
    ASSERT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 3);
    const char* texts[] = {"секунд", "минут", "часа"};
    for (int i = 0; i < 3; ++i) {
      gtk_combo_box_set_active(GTK_COMBO_BOX(box), i);
      gchar* text = gtk_combo_box_text_get_active_text(box);
      EXPECT_STREQ(text, texts[i]) << i;
      g_free(text);
    }
  }
}

TEST_F(SettingsDlgTest, VisibleControlsSitInTheirTemplateRectangles) {
  struct Row {
    int id, x, y, cx, cy;
  } rows[] = {
      {IDC_SAVE, 60, 96, 60, 15},
      {IDC_CANCEL_BUTTON, 135, 96, 60, 15},
      {IDC_DOWNLOAD_PERIOD, 81, 62, 110, 12},
      {IDC_SHOW_PERIOD, 82, 79, 110, 12},
      {IDC_SHOW_UNIT, 197, 79, 55, 12},
      {IDC_DOWNLOAD_UNIT, 197, 63, 55, 12},
      {IDC_LOGO, 13, 7, 237, 33},
  };
  CSettingsDlg dlg(store_, settings_);
  dlg.OnInitDialog();
  gtk_widget_show(GTK_WIDGET(dlg.GetWindow()));
  Flush();
  // An 8-point dialog font gives about 1.5 by 1.6 pixels per unit; larger
  // fonts scale the whole panel alike.
  EXPECT_GT(dlg.UnitX(), 1.0);
  EXPECT_NEAR(dlg.UnitY() / dlg.UnitX(), 1.6 / 1.5, 0.15);
  auto px = [](int n, double unit) { return static_cast<int>(n * unit + 0.5); };
  for (const Row& r : rows) {
    GtkAllocation a;
    gtk_widget_get_allocation(dlg.GetDlgItem(r.id), &a);
    EXPECT_NEAR(a.x, px(r.x, dlg.UnitX()), 1) << r.id;
    EXPECT_NEAR(a.y, px(r.y, dlg.UnitY()), 1) << r.id;
    EXPECT_NEAR(a.width, px(r.cx, dlg.UnitX()), 1) << r.id;
    EXPECT_NEAR(a.height, px(r.cy, dlg.UnitY()), 1) << r.id;
  }
  int cx = 0, cy = 0;
  gtk_window_get_size(dlg.GetWindow(), &cx, &cy);
  EXPECT_NEAR(cx, px(263, dlg.UnitX()), 1);
  EXPECT_NEAR(cy, px(118, dlg.UnitY()), 1);

  GdkPixbuf* logo = gtk_image_get_pixbuf(GTK_IMAGE(dlg.GetDlgItem(IDC_LOGO)));
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(logo), 358);
  EXPECT_EQ(gdk_pixbuf_get_height(logo), 52);

  GtkStyleContext* style =
      gtk_widget_get_style_context(dlg.GetDlgItem(IDC_SITE_ADDRESS));
  GdkRGBA* bg = nullptr;
  GdkRGBA fg;
  PangoFontDescription* font = nullptr;
  gtk_style_context_get(style, GTK_STATE_FLAG_NORMAL, "background-color", &bg,
                        "font", &font, nullptr);
  gtk_style_context_get_color(style, GTK_STATE_FLAG_NORMAL, &fg);
  ASSERT_NE(bg, nullptr);
  EXPECT_NEAR(bg->red * 255, 212, 0.5);
  EXPECT_NEAR(bg->green * 255, 208, 0.5);
  EXPECT_NEAR(bg->blue * 255, 200, 0.5);
  EXPECT_EQ(fg.red + fg.green + fg.blue, 0);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(pango_font_description_get_weight(font), PANGO_WEIGHT_BOLD);
  EXPECT_EQ(pango_font_description_get_size(font), 12 * PANGO_SCALE);
  EXPECT_STREQ(pango_font_description_get_family(font),
               "Arial,Liberation Sans,Nimbus Sans,sans-serif");
  gdk_rgba_free(bg);
  pango_font_description_free(font);

  // The whole address shows, centred on its rectangle.
  GtkAllocation site;
  gtk_widget_get_allocation(dlg.GetDlgItem(IDC_SITE_ADDRESS), &site);
  int text_width = 0;
  gtk_widget_get_preferred_width(dlg.GetDlgItem(IDC_SITE_ADDRESS), &text_width,
                                 nullptr);
  EXPECT_GE(site.width, text_width);
  EXPECT_NEAR(site.x + site.width / 2.0,
              px(92, dlg.UnitX()) + px(95, dlg.UnitX()) / 2.0, 1.5);
}

TEST_F(SettingsDlgTest, DisplayPeriodPicksTheLargestUnitStrictlyExceeded) {
  struct Row {
    int32_t seconds;
    const char* number;
    int unit;
    const char* unit_text;
  } rows[] = {
      {7200, "2", 2, "часа"},        {7, "7", 0, "секунд"},
      {3600, "60", 1, "минут"},      {3601, "1", 2, "часа"},
      {60, "60", 0, "секунд"},       {61, "1", 1, "минут"},
      {90, "1", 1, "минут"},         {5400, "1", 2, "часа"},
      {0, "0", 0, "секунд"},         {-5, "-5", 0, "секунд"},
      {-7200, "-7200", 0, "секунд"}, {INT32_MAX, "596523", 2, "часа"},
  };
  for (const Row& r : rows) {
    settings_.m_nDownloadPeriod = r.seconds;
    settings_.m_nShowPeriod = r.seconds;
    CSettingsDlg dlg(store_, settings_);
    dlg.OnInitDialog();
    for (auto [nEdit, nBox] :
         {std::pair{IDC_DOWNLOAD_PERIOD, IDC_DOWNLOAD_UNIT},
          std::pair{IDC_SHOW_PERIOD, IDC_SHOW_UNIT}}) {
      EXPECT_EQ(Text(dlg, nEdit), r.number) << "row " << r.seconds;
      EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(dlg.GetDlgItem(nBox))),
                r.unit)
          << "row " << r.seconds;
      EXPECT_EQ(Text(dlg, nBox), r.unit_text) << "row " << r.seconds;
    }
  }
}

TEST_F(SettingsDlgTest, ReadPeriodReadsAnUnsignedNumberTimesTheUnit) {
  // `unit` selects an entry; -1 means the unit text was typed instead.
  struct Row {
    const char* number;
    int unit;
    const char* typed_unit;
    int32_t seconds;
  } rows[] = {
      {"2", 2, nullptr, 7200},
      {"7", 0, nullptr, 7},
      {"0", 1, nullptr, 0},
      {"", 2, nullptr, 0},
      {"abc", 0, nullptr, 0},
      {"12abc", 0, nullptr, 12},
      {"  5", 1, nullptr, 300},
      {"\t5", 0, nullptr, 5},
      {"-5", 0, nullptr, 0},
      {"+5", 0, nullptr, 0},
      {"5 6", 0, nullptr, 5},
      {"4294967295", 0, nullptr, INT32_MAX},
      {"4294967296", 0, nullptr, 0},
      {"99999999999999999999", 2, nullptr, 0},
      {"2147483647", 0, nullptr, INT32_MAX},
      {"2147483648", 0, nullptr, INT32_MAX},
      {"596523", 2, nullptr, 2147482800},
      {"596524", 2, nullptr, INT32_MAX},
      {"3", -1, "минут", 180},
      {"3", -1, "часа", 10800},
      {"3", -1, "секунд", 3},
      {"3", -1, "часов", 3},
      {"3", -1, "", 3},
  };
  CSettingsDlg dlg(store_, settings_);
  dlg.OnInitDialog();
  for (const Row& r : rows) {
    SetText(dlg, IDC_SHOW_PERIOD, r.number);
    if (r.typed_unit) {
      SetText(dlg, IDC_SHOW_UNIT, r.typed_unit);
      ASSERT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(dlg.m_cbShowUnit)), -1)
          << "row " << r.number << " " << r.typed_unit;
    } else {
      gtk_combo_box_set_active(GTK_COMBO_BOX(dlg.m_cbShowUnit), r.unit);
    }
    EXPECT_EQ(dlg.ReadPeriod(dlg.GetDlgItem(IDC_SHOW_PERIOD), dlg.m_cbShowUnit),
              r.seconds)
        << "row \"" << r.number << "\" unit " << r.unit << " "
        << (r.typed_unit ? r.typed_unit : "");
  }
}

// Joins DisplayPeriod and ReadPeriod: 90 shows as 1 minute and is saved as 60, -5 shows as it is
// but reads back as 0, and INT32_MAX becomes 596523 * 3600 = 2147482800. Saving without any edit
// can therefore change a stored period.
TEST_F(SettingsDlgTest, SaveRoundsStoredPeriodsToTheirShownUnits) {
  struct Row {
    int32_t stored, saved;
  } rows[] = {
      {7200, 7200},
      {7, 7},
      {90, 60},
      {5400, 3600},
      {3601, 3600},
      {61, 60},
      {3600, 3600},
      {60, 60},
      {0, 0},
      {-5, 0},
      {INT32_MAX, 2147482800},
  };
  for (const Row& r : rows) {
    settings_.m_nDownloadPeriod = r.stored;
    settings_.m_nShowPeriod = r.stored;
    CSettingsDlg dlg(store_, settings_);
    dlg.OnInitDialog();
    // Called without a modal loop; the result is still recorded and can be read with GetResult.
    dlg.OnSave();
    EXPECT_EQ(dlg.GetResult(), IDC_SAVE);
    EXPECT_EQ(settings_.m_nDownloadPeriod, r.saved) << "row " << r.stored;
    EXPECT_EQ(settings_.m_nShowPeriod, r.saved) << "row " << r.stored;
  }
}

TEST_F(SettingsDlgTest, SaveWritesTheHiddenValuesBackUnchanged) {
  for (bool flags : {true, false}) {
    FillRecord(settings_);
    settings_.m_bHttpAuth = flags;
    settings_.m_bTemplateFromRss = !flags;
    SaverSettings before;
    FillRecord(before);
    before.m_bHttpAuth = flags;
    before.m_bTemplateFromRss = !flags;
    CSettingsDlg dlg(store_, settings_);
    dlg.OnInitDialog();
    dlg.OnSave();
    EXPECT_EQ(settings_.m_strMainPath, before.m_strMainPath);
    EXPECT_EQ(settings_.m_strRssUrl, before.m_strRssUrl);
    EXPECT_EQ(settings_.m_strTemplateUrl, before.m_strTemplateUrl);
    EXPECT_EQ(settings_.m_bHttpAuth, before.m_bHttpAuth);
    EXPECT_EQ(settings_.m_strHttpUser, before.m_strHttpUser);
    EXPECT_EQ(settings_.m_strHttpPassword, before.m_strHttpPassword);
    EXPECT_EQ(settings_.m_bTemplateFromRss, before.m_bTemplateFromRss);
    EXPECT_EQ(settings_.m_nImgHeight, before.m_nImgHeight);
    EXPECT_EQ(settings_.m_nImgWidth, before.m_nImgWidth);
    EXPECT_EQ(settings_.m_strTitleFont, before.m_strTitleFont);
    EXPECT_EQ(settings_.m_nTitleSize, before.m_nTitleSize);
    EXPECT_EQ(settings_.m_strTextFont, before.m_strTextFont);
    EXPECT_EQ(settings_.m_nTextSize, before.m_nTextSize);
  }
}

TEST_F(SettingsDlgTest, SaveStoresEveryValueForTheNextStart) {
  settings_.m_nDownloadPeriod = 5400;
  // Shown as "-20" and read back as 0, which is the value expected from the store below.
  settings_.m_nShowPeriod = -20;
  {
    CSettingsDlg dlg(store_, settings_);
    dlg.OnInitDialog();
    dlg.OnSave();
  }
  // Read back through the store, so this checks what SaveSettings wrote and not what is left in
  // the record.
  const SaverSettings next = LoadSettings(store_);
  EXPECT_EQ(next.m_strMainPath, "/srv/saver data/Data");
  EXPECT_TRUE(next.m_bHttpAuth);
  EXPECT_EQ(next.m_strHttpUser, "Пользователь");
  EXPECT_EQ(next.m_strHttpPassword, "p@ss w;rd");
  EXPECT_EQ(next.m_nDownloadPeriod, 3600);
  EXPECT_EQ(next.m_nShowPeriod, 0);
  EXPECT_TRUE(next.m_bTemplateFromRss);
  EXPECT_EQ(next.m_strTitleFont, "Times New Roman");
  EXPECT_EQ(next.m_nTitleSize, 20);
  EXPECT_EQ(next.m_strTextFont, "Times New Roman");
  EXPECT_EQ(next.m_nTextSize, 12);
  EXPECT_EQ(next.m_nImgHeight, -3);
  EXPECT_EQ(next.m_nImgWidth, 16);
  // The two addresses are written as the dialog held them, though a start
  // always uses the built-in ones.
  EXPECT_EQ(store_.GetProfileString("Settings", "RSS URL", ""),
            "http://feeds.test/rss.html");
  EXPECT_EQ(store_.GetProfileString("Settings", "Temp URL", ""),
            "http://feeds.test/t.html?a=1");
}

TEST_F(SettingsDlgTest, SaveKeepsTheBytesOfAPathThatIsNotUtf8) {
  FillRecord(settings_);
  // The byte e9 followed by a slash is not valid UTF-8, which GTK entries require, so the path
  // must be converted for display and restored on saving. The slash also ends the hex escape; a
  // letter from a to f there would become part of it.
  settings_.m_strMainPath = "/srv/Caf\xe9/Data";
  {
    CSettingsDlg dlg(store_, settings_);
    dlg.OnInitDialog();
    dlg.OnSave();
  }
  const SaverSettings next = LoadSettings(store_);
  EXPECT_EQ(next.m_strMainPath, "/srv/Caf\xe9/Data");
  EXPECT_EQ(next.m_strHttpUser, "Пользователь");
}

TEST_F(SettingsDlgTest, FailedSaveKeepsTheDialogOpenAndSaysWhy) {
  struct Row {
    const char* name;
    std::function<void()> spoil;
    std::string named;  // what the reason must name
  } rows[] = {
      {"the settings folder is a plain file",
       [this] {
         std::filesystem::remove_all(tmp_.Sub("config"));
         WriteFileOrDie(tmp_.Sub("config"), "x");
       },
       tmp_.Sub("config")},
      {"values.ini is a folder",
       [this] { std::filesystem::create_directories(ValuesFile()); },
       ValuesFile()},
      // The password cannot be sealed under a key others may have read.
      {"the key file is open to others",
       [this] {
         const std::string key = tmp_.Sub("config/Talvenna Screen Saver/key");
         std::filesystem::create_directories(
             tmp_.Sub("config/Talvenna Screen Saver"));
         WriteFileOrDie(key, std::string(32, 'k'));
         std::filesystem::permissions(key, std::filesystem::perms(0644));
       },
       tmp_.Sub("config/Talvenna Screen Saver/key") +
           ": open to others (mode 0644, not 0600)"},
  };
  for (const Row& r : rows) {
    std::filesystem::remove_all(tmp_.Sub("config"));
    r.spoil();
    FillRecord(settings_);
    settings_.m_nDownloadPeriod = 90;
    CSettingsDlg dlg(store_, settings_);
    std::string primary, secondary;
    bool modal = false;
    int result = RunModal(dlg, [&] {
      dlg.OnSave();
      Flush();
      std::vector<GtkWidget*> boxes = MessageBoxes();
      if (boxes.size() == 1 && gtk_widget_get_visible(boxes[0])) {
        g_autofree gchar* text = nullptr;
        g_autofree gchar* secondary_text = nullptr;
        g_object_get(boxes[0], "text", &text, "secondary-text", &secondary_text,
                     nullptr);
        primary = text ? text : "";
        secondary = secondary_text ? secondary_text : "";
        modal = gtk_window_get_modal(GTK_WINDOW(boxes[0])) &&
                gtk_window_get_transient_for(GTK_WINDOW(boxes[0])) ==
                    dlg.GetWindow();
        // Still open after the failed save: only a command ends it now.
        EXPECT_EQ(dlg.GetResult(), 0) << r.name;
        gtk_dialog_response(GTK_DIALOG(boxes[0]), GTK_RESPONSE_OK);
        Flush();
        EXPECT_TRUE(MessageBoxes().empty()) << r.name << ": OK closes the box";
      }
      dlg.OnCancel();
    });
    EXPECT_EQ(result, IDC_CANCEL_BUTTON) << r.name;
    EXPECT_EQ(primary, kSaveFailedText) << r.name;
    EXPECT_TRUE(modal) << r.name << ": the box sits modal over the dialog";
    EXPECT_NE(secondary.find(r.named), std::string::npos)
        << r.name << ": " << secondary;
    std::filesystem::remove_all(tmp_.Sub("config"));
    EXPECT_EQ(LoadSettings(store_).m_nDownloadPeriod, 7200)
        << r.name << ": nothing was stored";
  }
}

TEST_F(SettingsDlgTest, ABoxOfAFailedSaveClosesWithTheDialog) {
  WriteFileOrDie(tmp_.Sub("config"), "x");
  {
    CSettingsDlg dlg(store_, settings_);
    dlg.OnInitDialog();
    dlg.OnSave();
    EXPECT_EQ(MessageBoxes().size(), 1u);
  }
  Flush();
  EXPECT_TRUE(MessageBoxes().empty());
}

TEST_F(SettingsDlgTest, FontPickedBeforeCancellingIsNotStored) {
  CSettingsDlg dlg(store_, settings_);
  int result = RunModal(dlg, [&] {
    AnswerFontChooser("DejaVu Serif 16");
    dlg.OnTitleFont();
    dlg.OnCancel();
  });
  EXPECT_EQ(result, IDC_CANCEL_BUTTON);
  EXPECT_EQ(settings_.m_strTitleFont, "DejaVu Serif");
  EXPECT_FALSE(Exists(ValuesFile()));
}

TEST_F(SettingsDlgTest, InitFillsTheHiddenControls) {
  CSettingsDlg dlg(store_, settings_);
  dlg.OnInitDialog();
  EXPECT_EQ(Text(dlg, IDC_MAIN_PATH), settings_.m_strMainPath);
  EXPECT_EQ(Text(dlg, IDC_RSS_URL), settings_.m_strRssUrl);
  EXPECT_EQ(Text(dlg, IDC_TEMPLATE_URL), settings_.m_strTemplateUrl);
  EXPECT_EQ(Text(dlg, IDC_HTTP_USER), settings_.m_strHttpUser);
  EXPECT_EQ(Text(dlg, IDC_HTTP_PASSWORD), settings_.m_strHttpPassword);
  EXPECT_EQ(Text(dlg, IDC_IMG_HEIGHT), "-3");
  EXPECT_EQ(Text(dlg, IDC_IMG_WIDTH), "16");
  // The font fields show the face, a semicolon and the size, built from two separate settings.
  EXPECT_EQ(Text(dlg, IDC_TITLE_FONT), "Times New Roman; 20");
  EXPECT_EQ(Text(dlg, IDC_TEXT_FONT), "Times New Roman; 12");
}

TEST_F(SettingsDlgTest, AuthAndTemplateSwitchesSetTheSensitivityOfTheirFields) {
  for (bool on : {true, false}) {
    settings_.m_bHttpAuth = on;
    settings_.m_bTemplateFromRss = on;
    CSettingsDlg dlg(store_, settings_);
    dlg.OnInitDialog();
    GtkWidget* user = dlg.GetDlgItem(IDC_HTTP_USER);
    GtkWidget* password = dlg.GetDlgItem(IDC_HTTP_PASSWORD);
    GtkWidget* url = dlg.GetDlgItem(IDC_TEMPLATE_URL);
    EXPECT_EQ(gtk_widget_get_sensitive(user), on) << on;
    EXPECT_EQ(gtk_widget_get_sensitive(password), on) << on;
    EXPECT_EQ(gtk_widget_get_sensitive(url), !on) << on;

    // A click on a switch flips it and runs its handler.
    gtk_button_clicked(GTK_BUTTON(dlg.GetDlgItem(IDC_HTTP_AUTH)));
    gtk_button_clicked(GTK_BUTTON(dlg.GetDlgItem(IDC_TEMPLATE_FROM_RSS)));
    EXPECT_EQ(gtk_widget_get_sensitive(user), !on) << on;
    EXPECT_EQ(gtk_widget_get_sensitive(password), !on) << on;
    EXPECT_EQ(gtk_widget_get_sensitive(url), on) << on;

    dlg.EnableAuthFields(true);
    EXPECT_TRUE(gtk_widget_get_sensitive(user));
    EXPECT_TRUE(gtk_widget_get_sensitive(password));
    dlg.EnableAuthFields(false);
    EXPECT_FALSE(gtk_widget_get_sensitive(user));
    EXPECT_FALSE(gtk_widget_get_sensitive(password));

    // The switches' states go to the record on saving.
    dlg.OnSave();
    EXPECT_EQ(settings_.m_bHttpAuth, !on);
    EXPECT_EQ(settings_.m_bTemplateFromRss, !on);
  }
}

// Each way of ending the dialog, with its result. A stored 90 seconds
// becomes 60 on saving, which shows whether the record was written.
TEST_F(SettingsDlgTest, EachWayOfClosingEndsWithItsResult) {
  struct Row {
    const char* name;
    std::function<void(CSettingsDlg&)> drive;
    int result;
    bool saved;
  } rows[] = {
      {"Enter on Сохранить right after opening",
       [](CSettingsDlg& d) { Type(d, "Return"); }, IDC_SAVE, true},
      {"Esc", [](CSettingsDlg& d) { Type(d, "Escape"); }, IDC_CANCEL_BUTTON,
       false},
      {"Tab to Отмена, Enter", [](CSettingsDlg& d) { Type(d, "Tab Return"); },
       IDC_CANCEL_BUTTON, false},
      {"Space on Сохранить", [](CSettingsDlg& d) { Type(d, "space"); },
       IDC_SAVE, true},
      {"Enter in the download period",
       [](CSettingsDlg& d) { Type(d, "Tab Tab Return"); }, IDOK, false},
      {"Enter in the show period",
       [](CSettingsDlg& d) { Type(d, "Tab Tab Tab KP_Enter"); }, IDOK, false},
      {"Enter in the closed show unit box",
       [](CSettingsDlg& d) { Type(d, "Tab Tab Tab Tab Return"); }, IDOK, false},
      {"typing a new period, then Esc",
       [](CSettingsDlg& d) {
         gtk_widget_grab_focus(d.GetDlgItem(IDC_DOWNLOAD_PERIOD));
         Type(d, "ctrl+a 5 Escape");
       },
       IDC_CANCEL_BUTTON, false},
      {"mouse click on Отмена",
       [](CSettingsDlg& d) {
         GtkWidget* button = d.GetDlgItem(IDC_CANCEL_BUTTON);
         GtkAllocation a;
         gtk_widget_get_allocation(button, &a);
         int x = 0, y = 0;
         gdk_window_get_origin(gtk_widget_get_window(button), &x, &y);
         Xdotool("mousemove --sync " + std::to_string(x + a.x + a.width / 2) +
                 " " + std::to_string(y + a.y + a.height / 2) + " click 1");
       },
       IDC_CANCEL_BUTTON, false},
      {"the close box",
       [](CSettingsDlg& d) {
         // What the window manager's close button delivers.
         GdkEvent* event = gdk_event_new(GDK_DELETE);
         event->any.window = GDK_WINDOW(
             g_object_ref(gtk_widget_get_window(GTK_WIDGET(d.GetWindow()))));
         event->any.send_event = TRUE;
         gtk_main_do_event(event);
         gdk_event_free(event);
       },
       IDC_CANCEL_BUTTON, false},
  };
  for (const Row& r : rows) {
    std::filesystem::remove(ValuesFile());
    FillRecord(settings_);
    settings_.m_nDownloadPeriod = 90;
    CSettingsDlg dlg(store_, settings_);
    int result = RunModal(dlg, [&] { r.drive(dlg); });
    EXPECT_EQ(result, r.result) << r.name;
    EXPECT_EQ(settings_.m_nDownloadPeriod, r.saved ? 60 : 90) << r.name;
    EXPECT_EQ(Exists(ValuesFile()), r.saved) << r.name;
    if (r.saved) {
      const SaverSettings next = LoadSettings(store_);
      EXPECT_EQ(next.m_nDownloadPeriod, 60) << r.name;
    }
  }
}

TEST_F(SettingsDlgTest, TypedPeriodIsSavedWithTheKeyboard) {
  CSettingsDlg dlg(store_, settings_);
  // Into the download period: "2" over the "2"; into the show period: 12
  // followed by letters; the unit boxes' lists pick минут for the show
  // period; back to Сохранить with Shift+Tab.
  int result = RunModal(dlg, [&] {
    Type(dlg,
         "Tab Tab ctrl+a 3 Tab ctrl+a 1 2 a b c Tab Down shift+Tab shift+Tab "
         "shift+Tab shift+Tab Return");
  });
  EXPECT_EQ(result, IDC_SAVE);
  EXPECT_EQ(settings_.m_nDownloadPeriod, 3 * 3600);
  EXPECT_EQ(settings_.m_nShowPeriod, 12 * 60);
}

TEST_F(SettingsDlgTest, TabWalksTheTemplateOrderAndFocusStartsOnSave) {
  CSettingsDlg dlg(store_, settings_);
  struct Recorder {
    CSettingsDlg* dlg;
    std::vector<int> ids;
  } recorder{&dlg, {}};
  g_signal_connect(
      dlg.GetWindow(), "set-focus",
      G_CALLBACK(+[](GtkWindow*, GtkWidget* focus, Recorder* r) {
        for (int id : {IDC_SAVE, IDC_CANCEL_BUTTON, IDC_DOWNLOAD_PERIOD,
                       IDC_SHOW_PERIOD, IDC_SHOW_UNIT, IDC_DOWNLOAD_UNIT}) {
          GtkWidget* w = r->dlg->GetDlgItem(id);
          if (focus && (focus == w || gtk_widget_is_ancestor(focus, w)))
            r->ids.push_back(id);
        }
      }),
      &recorder);
  int result = RunModal(
      dlg, [&] { Type(dlg, "Tab Tab Tab Tab Tab Tab shift+Tab Escape"); });
  EXPECT_EQ(result, IDC_CANCEL_BUTTON);
  std::vector<int> expected{
      IDC_SAVE,        IDC_CANCEL_BUTTON, IDC_DOWNLOAD_PERIOD,
      IDC_SHOW_PERIOD, IDC_SHOW_UNIT,     IDC_DOWNLOAD_UNIT,
      IDC_SAVE,        IDC_DOWNLOAD_UNIT};
  EXPECT_EQ(recorder.ids, expected);
  EXPECT_FALSE(gtk_widget_get_can_default(dlg.GetDlgItem(IDC_SAVE)));
  EXPECT_FALSE(gtk_widget_get_can_default(dlg.GetDlgItem(IDC_CANCEL_BUTTON)));
}

TEST_F(SettingsDlgTest, FontPickersSetFaceAndWholePoints) {
  CSettingsDlg dlg(store_, settings_);
  dlg.OnInitDialog();

  // The weight is dropped from the stored face name and the size is cut to whole points, so
  // "DejaVu Serif Bold 10.5" gives "DejaVu Serif" and 10.
  AnswerFontChooser("DejaVu Serif Bold 10.5");
  dlg.OnTitleFont();
  EXPECT_EQ(settings_.m_strTitleFont, "DejaVu Serif");
  EXPECT_EQ(settings_.m_nTitleSize, 10);
  EXPECT_EQ(Text(dlg, IDC_TITLE_FONT), "DejaVu Serif; 10");
  // Picking the title font must not touch the text font.
  EXPECT_EQ(settings_.m_strTextFont, "Times New Roman");

  AnswerFontChooser("DejaVu Sans Mono 14");
  dlg.OnTextFont();
  EXPECT_EQ(settings_.m_strTextFont, "DejaVu Sans Mono");
  EXPECT_EQ(settings_.m_nTextSize, 14);
  EXPECT_EQ(Text(dlg, IDC_TEXT_FONT), "DejaVu Sans Mono; 14");

  // A cancelled chooser must leave the face and size from the previous pick in place.
  AnswerFontChooser(nullptr);
  dlg.OnTextFont();
  EXPECT_EQ(settings_.m_strTextFont, "DejaVu Sans Mono");
  EXPECT_EQ(settings_.m_nTextSize, 14);
  EXPECT_EQ(settings_.m_strTitleFont, "DejaVu Serif");

  // The pickers' buttons run them.
  AnswerFontChooser("DejaVu Sans 9");
  // The click runs the handler directly and returns only after the chooser has closed, so the
  // record can be checked right away.
  gtk_button_clicked(GTK_BUTTON(dlg.GetDlgItem(IDC_TITLE_FONT_PICK)));
  EXPECT_EQ(settings_.m_strTitleFont, "DejaVu Sans");
  EXPECT_EQ(settings_.m_nTitleSize, 9);
}

}  // namespace
