// The notification-area icon as a StatusNotifierItem through
// libayatana-appindicator.
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <regex>

#include "own_windows.h"
#include "platform/paths.h"
#include "platform/tray.h"

namespace platform {

struct TrayIcon::Impl {
  AppIndicator* indicator = nullptr;
  std::string id;
  std::filesystem::path icon_folder;  // the icon files the host reads
  int icon_serial = 0;                // hosts cache icons by name: each icon gets a new one

  static void OnActivate(GtkMenuItem*, gpointer data) {
    auto* item = static_cast<MenuItem*>(data);
    if (item->activated) item->activated();
  }
};

std::unique_ptr<TrayIcon> TrayIcon::Create(const std::string& id, std::string* error) {
  if (!desktop::EnsureWindowThread(error)) return nullptr;
  static const std::regex valid("[A-Za-z0-9_-]+");
  if (!std::regex_match(id, valid)) {
    if (error) *error = "invalid tray icon id";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->id = id;
  std::string pattern = (TempFolder() / ("tray-" + id + "-XXXXXX")).string();
  if (!g_mkdtemp(pattern.data())) {
    if (error) *error = "cannot create the icon folder";
    return nullptr;
  }
  impl->icon_folder = pattern;
  impl->indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(impl->indicator, impl->icon_folder.c_str());
  app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
  auto tray = std::unique_ptr<TrayIcon>(new TrayIcon(std::move(impl)));
  tray->SetMenu({});
  return tray;
}

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TrayIcon::~TrayIcon() {
  app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(impl_->indicator);
  std::error_code ignored;
  std::filesystem::remove_all(impl_->icon_folder, ignored);
}

bool TrayIcon::SetIcon(const std::vector<std::uint8_t>& image) {
  GdkPixbuf* pixbuf = desktop::DecodeImage(image);
  const std::string name = impl_->id + "-" + std::to_string(++impl_->icon_serial);
  const std::string path = (impl_->icon_folder / (name + ".png")).string();
  const bool saved = pixbuf && gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  if (pixbuf) g_object_unref(pixbuf);
  if (!saved) return false;
  app_indicator_set_icon_full(impl_->indicator, name.c_str(), impl_->id.c_str());
  // The previous file is no longer named by the item.
  std::error_code ignored;
  std::filesystem::remove(impl_->icon_folder / (impl_->id + "-" + std::to_string(impl_->icon_serial - 1) + ".png"),
                          ignored);
  return true;
}

void TrayIcon::SetTitle(const std::string& title) { app_indicator_set_title(impl_->indicator, title.c_str()); }

void TrayIcon::SetMenu(std::vector<MenuItem> items) {
  GtkWidget* menu = gtk_menu_new();
  // The entries live as long as the menu whose items point at them, which
  // the bus export may keep a little after it was replaced.
  auto* entries = new std::vector<MenuItem>(std::move(items));
  g_object_set_data_full(G_OBJECT(menu), "arvix-menu-items", entries,
                         [](gpointer data) { delete static_cast<std::vector<MenuItem>*>(data); });
  for (MenuItem& item : *entries) {
    GtkWidget* widget =
        item.label.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(item.label.c_str());
    if (!item.tooltip.empty()) gtk_widget_set_tooltip_text(widget, item.tooltip.c_str());
    if (!item.label.empty()) g_signal_connect(widget, "activate", G_CALLBACK(Impl::OnActivate), &item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  // The indicator takes its own reference and drops the previous menu.
  app_indicator_set_menu(impl_->indicator, GTK_MENU(menu));
}

}  // namespace platform
