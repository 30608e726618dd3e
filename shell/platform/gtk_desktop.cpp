/*
 * Runs the desktop application on GTK: run_desktop creates one Desktop, whose first activation
 * opens the data, builds the menu, main window and tray, and starts the pricing and monitor
 * threads. Pages loaded from the application's own scheme send text messages to on_message, and
 * handle_call checks each one before a command runs and settles the page's promise later on the
 * main thread. Events go the other way: GtkWindows::emit queues them and deliver runs them as
 * script in the windows. GTK and WebKit objects belong to the main thread, so code on other
 * threads reaches them through post_to_main or on_main. Windows are found by label in one map, and
 * their geometry is tracked while they live and written at shutdown.
 */
#include "shell/platform/gtk_desktop.hpp"

#include "shell/bridge.hpp"
#include "shell/commands.hpp"
#include "shell/data_dir.hpp"
#include "shell/desktop_state.hpp"
#include "shell/frontend_assets.hpp"
#include "shell/main_thread_call.hpp"
#include "shell/monitor.hpp"
#include "shell/native_commands.hpp"
#include "shell/platform/gtk_native.hpp"
#include "shell/platform/inotify_watcher.hpp"
#include "shell/platform/linux_platform.hpp"
#include "shell/status_events.hpp"
#include "shell/tray_texts.hpp"
#include "shell/window_state.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace vantle::shell::platform {
namespace {

constexpr const char* kProductName = "Vantle";
constexpr const char* kCompactTitle = "Vantle · Monitor";
constexpr const char* kAppIdentifier = "com.vantle.app";
constexpr int kMainWidth = 1440;
constexpr int kMainHeight = 920;
constexpr int kMainMinWidth = 960;
constexpr int kMainMinHeight = 640;
constexpr int kCompactWidth = 430;
constexpr int kCompactHeight = 550;
constexpr int kCompactMinWidth = 360;
constexpr int kCompactMinHeight = 320;
// 16, 18 and 17 are 0x10, 0x12 and 0x11, the same colour as #101211 in the style sheet that
// start_up loads. Change both together, or the window and the empty web view will differ.
constexpr GdkRGBA kBackground{16.0 / 255.0, 18.0 / 255.0, 17.0 / 255.0, 1.0};
// The tray's summary line holds this text until the first set_summary call replaces it.
constexpr const char* kIndexingText = "Indexing local usage…";

class Desktop;

// One application window and its web view.
struct AppWindow {
  // The key of this window in both windows_by_label_ and window_states_. It also decides which
  // behaviour applies, since closing, the menu bar and automation treat kMainLabel differently.
  std::string label;
  // Signal handlers receive the AppWindow as their data, so this is their way back to the desktop.
  Desktop* desktop = nullptr;
  // GTK owns both widgets. These pointers are good until the window's "destroy" signal, when
  // on_destroy deletes the whole record.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The probe the desktop tests run in the main page; see DesktopOptions.
constexpr const char* kSelfTestProbe = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const root = () => document.getElementById("root");
for (let i = 0; i < 150 && !(root() && root().childElementCount > 0); i++) await wait(100);
const ipc = window.__VANTLE_IPC__;
const settle = (promise) => promise.then((value) => ({ value }), (error) => ({ error }));
const snapshot = await settle(ipc.invoke("dispatch", { request: { command: "snapshot", args: {}, demo: false } }));
const updates = [];
const unlisten = await ipc.listen("index-updated", (payload) => updates.push(payload));
const unknown_event = await settle(ipc.listen("window-closed", () => {}));
await settle(ipc.invoke("monitoring", { paused: true }));
await settle(ipc.invoke("monitoring", { paused: false }));
for (let i = 0; i < 50 && !(updates.includes(true) && updates.at(-1) === false); i++) await wait(20);
unlisten();
const inline = document.createElement("script");
inline.textContent = "window.__vantle_inline_ran = true;";
document.head.appendChild(inline);
await wait(100);
const emit = await settle(ipc.invoke("plugin:event|emit", { event: "navigate", payload: "help" }));
const malformed = await settle(window.webkit.messageHandlers.vantle.postMessage("{not json"));
const compact = await settle(ipc.invoke("compact", {}));
const popup = window.open("https://example.com/");
const link = document.createElement("a");
link.href = "https://example.com/";
document.body.appendChild(link);
link.click();
link.remove();
await wait(1500);
const keep_open = await settle(ipc.invoke("desktop_settings", { settings: { close_to_tray: false } }));
return JSON.stringify({
  close_to_tray_off: keep_open.error === undefined,
  stayed_on_page: location.href.startsWith("vantle://app/"),
  paused_updates: updates.map((update) => update && update.paused),
  unknown_event_refused: unknown_event.error !== undefined,
  popup_refused: popup === null,
  title: document.title,
  rendered: root() !== null && root().childElementCount > 0,
  snapshot_keys: snapshot.value ? Object.keys(snapshot.value).sort() : null,
  snapshot_error: snapshot.error ?? null,
  inline_ran: window.__vantle_inline_ran === true,
  emit_refused: emit.error !== undefined,
  malformed: malformed.value ?? malformed.error ?? null,
  compact: compact.value ?? compact.error ?? null,
});
)js";

// Lets other threads send events without touching a web view: the work is queued for the main
// thread and Desktop::deliver does it there.
class GtkWindows final : public Windows {
 public:
  explicit GtkWindows(Desktop& desktop) : desktop_(desktop) {}
  Status emit(std::string_view event, const std::string& payload) override;

 private:
  Desktop& desktop_;
};

// The tray texts, changed on the main thread.
class IndicatorTray final : public Tray {
 public:
  // Must run before any setter's queued change does, because those changes use the three pointers
  // unchecked. start_up keeps this order by building the tray before it starts the monitor.
  void attach(AppIndicator* indicator, GtkMenuItem* summary, GtkMenuItem* pause) {
    indicator_ = indicator;
    summary_ = summary;
    pause_ = pause;
  }
  Status set_summary(const std::string& text) override {
    // The text is captured by value because the caller's string may be gone by the time the main
    // loop runs the change.
    post_to_main([this, text] { gtk_menu_item_set_label(summary_, text.c_str()); });
    // Success means the change was queued, not that the tray already shows it. The same holds for
    // the other two setters.
    return {};
  }
  Status set_pause_text(const std::string& text) override {
    post_to_main([this, text] { gtk_menu_item_set_label(pause_, text.c_str()); });
    return {};
  }
  Status set_tooltip(const std::string& text) override {
    // The indicator shows a title beside the icon where the host supports it.
    post_to_main([this, text] { app_indicator_set_title(indicator_, text.c_str()); });
    return {};
  }

 private:
  AppIndicator* indicator_ = nullptr;
  GtkMenuItem* summary_ = nullptr;
  GtkMenuItem* pause_ = nullptr;
};

// Owns the state, the platform services and the windows. Its address is held by signal handlers,
// queued closures and GtkWindows, so it can be neither copied nor moved and must outlive them all.
class Desktop {
 public:
  Desktop(GtkApplication* application, DesktopOptions options)
      : application_(application), options_(std::move(options)), windows_(*this) {}

  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  // First activation starts the application; every later one (a second launch) shows "main".
  void activate() {
    // The flag is set before start_up runs, so a later activation does not start a second time
    // even when the first start failed.
    if (started_) return open_main();
    started_ = true;
    if (Status started = start_up(); !started) {
      std::cerr << "vantle: Vantle could not start: " << started.error().full_text() << '\n';
      // Quitting the loop does not by itself make g_application_run report a failure, so the
      // failure is kept here for run_desktop to combine with the loop's own status.
      exit_status_ = 1;
      g_application_quit(G_APPLICATION(application_));
    }
  }

  // Sets the shutdown flag and wakes the monitor; the threads are not waited for.
  void shut_down() {
    // Both steps cope with a start that failed early: an empty window_state_path_ skips the save,
    // and a null state_ skips the signal to the threads.
    save_window_states_now();
    if (state_) {
      // The flag comes before the wake-up. In the other order the monitor could wake, find the
      // flag still clear and go back to waiting.
      state_->shutdown->store(true, std::memory_order_relaxed);
      state_->wake_monitor();
    }
  }

  // Call on the main thread. `payload` is already JSON text and goes to event_script as it is. No
  // callback is given, so a script error in one page is not reported and does not stop delivery to
  // the next window.
  void deliver(std::string_view event, const std::string& payload, bool main_only) {
    const std::string script = event_script(event, payload);
    for (auto& [label, window] : windows_by_label_) {
      if (main_only && label != kMainLabel) continue;
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), -1, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  }

  // Undoes each way the window can be out of sight: show reverses the hiding done by on_delete,
  // deiconify reverses minimising, and present raises it. Without a main window it does nothing.
  void open_main() {
    AppWindow* main = find(kMainLabel);
    if (main == nullptr) return;
    gtk_widget_show(GTK_WIDGET(main->window));
    gtk_window_deiconify(main->window);
    gtk_window_present(main->window);
  }

  // Call on the main thread; commands get here through on_main in start_up. A closed compact
  // window has left the map, so the next call builds a new one, which takes its remembered
  // geometry from window_states_.
  Status open_compact() {
    if (AppWindow* compact = find(kCompactLabel)) {
      gtk_widget_show(GTK_WIDGET(compact->window));
      gtk_window_present(compact->window);
      return {};
    }
    AppWindow* compact = make_window(std::string(kCompactLabel), kCompactTitle, kCompactWidth,
                                     kCompactHeight, kCompactMinWidth, kCompactMinHeight);
    gtk_window_set_keep_above(compact->window, TRUE);
    webkit_web_view_load_uri(compact->view, std::string(kCompactPage).c_str());
    gtk_widget_show_all(GTK_WIDGET(compact->window));
    return {};
  }

  int exit_status() const { return exit_status_; }

 private:
  Status start_up();
  void make_web_context(const std::string& data_directory);
  AppWindow* make_window(const std::string& label, const char* title, int width, int height,
                         int min_width, int min_height);
  void build_menu();
  void build_tray();
  void show_recovery_dialog(const UserError& error);
  // The window is shown first so the user sees the page change. Dumping through Json adds the
  // quotes the event script needs: help becomes "help" as a JSON string. Only the main window
  // receives it.
  void navigate(const char* page) {
    open_main();
    deliver("navigate", Json(page).dump(), true);
  }
  void run_self_test(AppWindow& main);
  void run_probe(AppWindow& main);
  void finish_self_test(const std::string& findings);
  void remember_geometry(AppWindow& window);
  // The path stays empty until start_up has the data directory, so a start that failed before then
  // writes nothing. A failed save is ignored.
  void save_window_states_now() {
    if (!window_state_path_.empty()) (void)save_window_states(window_state_path_, window_states_);
  }

  // The pointer is borrowed and dies with the window. Look it up again in later callbacks, as the
  // self-test does, rather than keeping it.
  AppWindow* find(std::string_view label) {
    const auto found = windows_by_label_.find(std::string(label));
    return found == windows_by_label_.end() ? nullptr : found->second.get();
  }

  // Signal handlers.
  static void serve_scheme(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer window);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window);
  static void on_destroy(GtkWidget*, gpointer window);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer window);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);
  static void on_automation_close(WebKitWebView*, gpointer self);

  void handle_call(AppWindow& window, const std::string& text, WebKitScriptMessageReply* reply,
                   JSCContext* context);
  void open_dialog(AppWindow& window, const Json& arguments,
                   std::function<void(CommandReply)> answer);

  GtkApplication* application_;
  DesktopOptions options_;
  bool started_ = false;
  int exit_status_ = 0;
  // Set at the first finished load of the main page, so that a reload does not start the test
  // again.
  bool self_test_started_ = false;
  // These two are measured by run_self_test before the probe runs and are added to the report by
  // finish_self_test.
  bool self_test_hidden_ = false;
  bool self_test_reopened_ = false;

  GtkWindows windows_;
  IndicatorTray tray_;
  SystemClock clock_;
  GlibMainThread main_thread_;
  InotifyWatcherFactory watchers_;
  std::unique_ptr<LibnotifyNotifier> notifier_;
  std::unique_ptr<LoginItem> login_item_;
  std::unique_ptr<GtkPanels> panels_;
  std::unique_ptr<FileManagerRevealer> revealer_;
  std::unique_ptr<DesktopCommands> native_;
  std::shared_ptr<DesktopState> state_;
  std::unique_ptr<CommandSurface> commands_;
  std::unique_ptr<FrontendAssets> assets_;

  // Shared by every window, so that all views use the same scheme handler and the same stored
  // website data.
  WebKitWebContext* context_ = nullptr;
  // Holds the windows that exist, hidden ones included. An entry is added at the end of
  // make_window and removed by on_destroy.
  std::map<std::string, std::unique_ptr<AppWindow>> windows_by_label_;
  std::string window_state_path_;
  // Entries outlive their windows, which is how a compact monitor closed and opened again in one
  // run returns to its last place.
  WindowStates window_states_;
};

Status GtkWindows::emit(std::string_view event, const std::string& payload) {
  // The event name is copied into a std::string because the view may not outlive this call.
  // "navigate" goes to the main window alone; other events go to every window.
  post_to_main([this, event = std::string(event), payload] {
    desktop_.deliver(event, payload, event == "navigate");
  });
  return {};
}

// The order matters. The state, assets, web context and saved geometry must exist before
// make_window, and the tray before the monitor. An error returned from here makes activate print
// it and quit with status 1.
Status Desktop::start_up() {
  Result<std::string> data_directory = resolve_data_directory(DataEnvironment::current());
  if (!data_directory) return std::move(data_directory).error();
  Result<Startup> startup = open_desktop(*data_directory);
  if (!startup) return std::move(startup).error();
  state_ = std::move(startup->state);

  // Set before any page loads, because serve_scheme uses it without a null check.
  assets_ = std::make_unique<FrontendAssets>(embedded_frontend());
  GtkCssProvider* background = gtk_css_provider_new();
  gtk_css_provider_load_from_data(background, ".vantle-window { background-color: #101211; }", -1,
                                  nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                            GTK_STYLE_PROVIDER(background),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen keeps its own reference to the provider, so this one can be dropped.
  g_object_unref(background);
  make_web_context(*data_directory);
  window_state_path_ = (std::filesystem::path(*data_directory) / kWindowStateFileName).string();
  window_states_ = load_window_states(window_state_path_);

  build_menu();
  AppWindow* main = make_window(std::string(kMainLabel), kProductName, kMainWidth, kMainHeight,
                                kMainMinWidth, kMainMinHeight);
  // Loading starts before commands_ exists. That works because page messages arrive through the
  // main loop, which cannot run them until start_up returns, and no step between here and
  // commands_ returns early.
  webkit_web_view_load_uri(main->view, std::string(kMainPage).c_str());
  gtk_widget_show_all(GTK_WIDGET(main->window));

  // The dialog is shown without waiting for an answer, so start-up carries on behind it.
  if (startup->recovery) show_recovery_dialog(*startup->recovery);

  notifier_ = std::make_unique<LibnotifyNotifier>(kProductName);
  // A missing login item does not stop the start. The fallback object is given the error's text,
  // so commands_ always has a login item to work with.
  if (Result<AutostartLoginItem> login = AutostartLoginItem::for_current_user()) {
    login_item_ = std::make_unique<AutostartLoginItem>(std::move(login).value());
  } else {
    login_item_ = std::make_unique<UnavailableLoginItem>(login.error().message());
  }
  // The parent window is looked up at each use rather than stored, so a panel gets null instead of
  // a stale pointer when the main window is gone.
  panels_ = std::make_unique<GtkPanels>(main_thread_, [this] {
    AppWindow* main_window = find(kMainLabel);
    return main_window != nullptr ? main_window->window : nullptr;
  });
  revealer_ = std::make_unique<FileManagerRevealer>(main_thread_);
  // A command may run on another thread, while windows must be made on the main one, so on_main
  // carries the call across. It transports a Result with a value, so `true` merely stands for
  // success and is dropped when the result becomes a Status again.
  native_ = std::make_unique<DesktopCommands>(state_, *panels_, *revealer_, [this]() -> Status {
    Result<bool> opened = on_main<bool>(main_thread_, [this]() -> Result<bool> {
      if (Status made = open_compact(); !made) return std::move(made).error();
      return true;
    });
    if (!opened) return std::move(opened).error();
    return {};
  });
  // native_ is passed as a raw pointer, and windows_, clock_ and the login item are used in place.
  // None of them may be replaced while commands_ exists.
  commands_ = std::make_unique<CommandSurface>(
      state_, CommandPlatform{windows_, clock_, *login_item_, native_.get()});

  if (Status pricing = start_pricing_thread(state_, windows_, clock_); !pricing) return pricing;
  // Needs state_ for the pause item, and must come before start_monitor, whose tray updates use
  // the pointers stored by attach.
  build_tray();
  Result<std::thread> monitor =
      start_monitor(state_, MonitorPlatform{windows_, tray_, *notifier_, clock_, &watchers_},
                    alert_history_file(*data_directory));
  if (!monitor) return std::move(monitor).error();
  // Destroying a std::thread that is still joinable ends the program, so it is detached.
  // shut_down's flag and wake-up are how it is told to stop.
  monitor->detach();
  return {};
}

// Keeps the browser engine's files inside the data directory, under webkit/data and webkit/cache.
// It must run before make_window, because a view takes its context when it is constructed.
void Desktop::make_web_context(const std::string& data_directory) {
  const std::filesystem::path web = std::filesystem::path(data_directory) / "webkit";
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", (web / "data").c_str(),
                                      "base-cache-directory", (web / "cache").c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // `this` reaches serve_scheme as its user data, and no destroy callback is given because the
  // desktop is not owned by the context.
  webkit_web_context_register_uri_scheme(context_, std::string(kAppScheme).c_str(),
                                         &Desktop::serve_scheme, this, nullptr);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&Desktop::on_automation_started),
                     this);
  }
  // Marking the scheme secure makes WebKit treat its pages as a secure context, as it does https
  // pages. Marking it CORS-enabled allows requests made in CORS mode, which is how module scripts
  // are fetched. Both are set before the first load.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              std::string(kAppScheme).c_str());
}

// Returns a borrowed pointer to a window that is neither loaded nor shown; the caller does both.
// The label must not be in use, because storing the new record would delete the old one while its
// signal handlers still point at it. open_compact checks this first, and start_up runs once.
AppWindow* Desktop::make_window(const std::string& label, const char* title, int width, int height,
                                int min_width, int min_height) {
  auto owned = std::make_unique<AppWindow>();
  AppWindow* window = owned.get();
  window->label = label;
  window->desktop = this;
  window->window = GTK_WINDOW(gtk_application_window_new(application_));
  gtk_window_set_title(window->window, title);
  gtk_window_set_default_size(window->window, width, height);
  GdkGeometry minimum{};
  minimum.min_width = min_width;
  minimum.min_height = min_height;
  gtk_window_set_geometry_hints(window->window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  // Saved sizes are raised to the minimum: a compact monitor saved as 300 by 700 opens as 360 by
  // 700. The position test asks whether values were saved, not whether they are zero, so a window
  // saved at 0, 0 is still moved there.
  if (const auto saved = window_states_.find(label); saved != window_states_.end()) {
    const WindowGeometry& geometry = saved->second;
    gtk_window_set_default_size(window->window, std::max(geometry.width, min_width),
                                std::max(geometry.height, min_height));
    // Honoured where the display server lets applications place windows (X11).
    if (geometry.x && geometry.y) gtk_window_move(window->window, *geometry.x, *geometry.y);
    // Maximising comes after the size and position, which are then what the window returns to when
    // it is restored.
    if (geometry.maximized) gtk_window_maximize(window->window);
  }
  // The window shows the page's background colour until the page paints.
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window->window)),
                              "vantle-window");
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window->window),
                                          label == kMainLabel);

  // Each window gets its own content manager, so that on_message's data identifies the window a
  // message came from.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The bridge script is injected only into pages matching this pattern. The list must end with a
  // null pointer.
  const char* const allowed[] = {"vantle://app/*", nullptr};
  // Injecting at document start puts the bridge in place before the page's own scripts look for
  // it. Frames inside the page do not get it.
  WebKitUserScript* script = webkit_user_script_new(
      std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kBridgeHandler).c_str(), nullptr);
  // The part after the two colons must equal kBridgeHandler. If the names differ, messages reach
  // no handler and the page's calls go unanswered.
  g_signal_connect(content, "script-message-with-reply-received::vantle",
                   G_CALLBACK(&Desktop::on_message), window);

  // Only the main view is offered to a WebDriver session; the flag is fixed at construction.
  const bool automated = options_.automation && label == kMainLabel;
  // The context, the content manager and the automation flag can be given only at construction,
  // hence g_object_new instead of a plain constructor and setters.
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                              "user-content-manager", content,
                                              "is-controlled-by-automation", automated, nullptr));
  g_object_unref(content);
  if (automated) {
    g_signal_connect(window->view, "close", G_CALLBACK(&Desktop::on_automation_close), this);
  }
  webkit_web_view_set_background_color(window->view, &kBackground);
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  // Stops scripts from opening windows without a user's action. Requests that still come through,
  // such as a clicked link with a new-window target, are refused by on_decide_policy.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(&Desktop::on_decide_policy), window);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(&Desktop::on_load_changed), window);
  // The container takes over the view's floating reference, so destroying the window also releases
  // the view.
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));

  g_signal_connect(window->window, "delete-event", G_CALLBACK(&Desktop::on_delete), window);
  g_signal_connect(window->window, "destroy", G_CALLBACK(&Desktop::on_destroy), window);
  g_signal_connect(window->window, "configure-event", G_CALLBACK(&Desktop::on_configure), window);
  // Maximising and restoring arrive as state events, so they share the geometry handler. The two
  // signals have the same handler signature.
  g_signal_connect(window->window, "window-state-event", G_CALLBACK(&Desktop::on_configure),
                   window);
  windows_by_label_[label] = std::move(owned);
  return window;
}

// Answers requests for the application's scheme from the embedded assets. Another host under the
// scheme and an unknown path both get the same "Not found" error.
void Desktop::serve_scheme(WebKitURISchemeRequest* request, gpointer self) {
  auto* desktop = static_cast<Desktop*>(self);
  const std::string origin = page_origin(webkit_uri_scheme_request_get_uri(request));
  std::optional<ServedFile> file;
  if (origin == kAppOrigin)
    file = desktop->assets_->serve(webkit_uri_scheme_request_get_path(request));
  if (!file) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(
      file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // The response takes ownership of the headers when they are set below, which is why they are not
  // released here while the response and the stream are.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
  // Sent only for files that come with a policy.
  if (file->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                file->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// TRUE means the decision was made here, FALSE leaves it to WebKit. New windows are refused
// whatever their address, and navigation may go only to the application's own origin. Other
// decision types, such as responses, keep WebKit's default.
gboolean Desktop::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (page_origin(uri != nullptr ? uri : "") == kAppOrigin) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean Desktop::on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  // A message that is not a string becomes empty text and still goes to handle_call, so every
  // message passes through the same parsing and answering path. The raw text is copied because it
  // has to be released with g_free.
  const std::string text = jsc_value_is_string(value) ? [&] {
    char* raw = jsc_value_to_string(value);
    std::string copy = raw != nullptr ? raw : "";
    g_free(raw);
    return copy;
  }() : std::string();
  window->desktop->handle_call(*window, text, reply, jsc_value_get_context(value));
  // TRUE tells WebKit that a reply will be given, possibly after this handler has returned.
  return TRUE;
}

// Parsing comes first, then refuse_call with the window's label and origin, and only then the
// command itself. Every path must answer exactly once: without an answer the page's promise stays
// pending and two references leak, and a second answer would release them twice.
void Desktop::handle_call(AppWindow& window, const std::string& text,
                          WebKitScriptMessageReply* reply, JSCContext* context) {
  // WebKit's references may end when the handler returns, while the answer can come much later.
  // Both objects are therefore held here and released in the answer's closure.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  // Settles the page's promise on the main thread, whichever thread answers.
  auto answer = [reply, context](CommandReply result) {
    // The reply text is built on the answering thread, and JavaScript values are touched only
    // inside the closure, on the main thread. Copies of `answer` share the one pair of references.
    post_to_main(
        [reply, context,
         document = reply_text(result)] {
          JSCValue* value = jsc_value_new_from_json(context, document.c_str());
          webkit_script_message_reply_return_value(reply, value);
          g_object_unref(value);
          webkit_script_message_reply_unref(reply);
          g_object_unref(context);
        });
  };
  // Captures by reference, so it may be used only before this function returns. Anything that
  // answers later must copy `answer` instead.
  const auto refuse = [&](std::string why) {
    answer(CommandReply::refused(std::move(why)));
  };

  Result<BridgeCall> call = parse_bridge_message(text);
  if (!call) return refuse(call.error().message());
  // The origin is read from the view's current address, not from the message, so the page cannot
  // state its own.
  const std::string origin = page_origin(
      webkit_web_view_get_uri(window.view) != nullptr ? webkit_web_view_get_uri(window.view) : "");
  if (std::optional<std::string> refused = refuse_call(call->command, window.label, origin)) {
    return refuse(*refused);
  }
  const std::string& command = call->command;
  // No listener is recorded here: deliver sends events to windows whether or not they asked. The
  // reply only confirms that the name is known; the probe's "window-closed", for instance, must be
  // refused. The string check has to precede get, which throws on other JSON types.
  if (command == kEventListen || command == kEventUnlisten) {
    const auto event = call->arguments.find("event");
    if (event == call->arguments.end() || !event->is_string() ||
        !known_event(event->get<std::string>())) {
      return refuse("Unknown event.");
    }
    return answer(CommandReply::success(Json()));
  }
  if (command == kWindowIsFocused) {
    // Comparing with FALSE turns GTK's integer into a bool, so the page receives true or false
    // rather than 1 or 0.
    return answer(CommandReply::success(Json(gtk_window_is_active(window.window) != FALSE)));
  }
  if (command == kDialogOpen) return open_dialog(window, call->arguments, answer);
  // This relies on invoke not having called `answer` when it returns false; otherwise the refusal
  // would be a second answer.
  if (!commands_->invoke(command, call->arguments, answer)) refuse("Unknown command.");
}

// Keeps handle_call's rule of a single answer: either bad options are refused at once, or the
// dialog's callback answers. The callback copies `answer` because it can run after this function
// has returned.
void Desktop::open_dialog(AppWindow& window, const Json& arguments,
                          std::function<void(CommandReply)> answer) {
  Result<OpenOptions> options = parse_open_options(arguments);
  if (!options) return answer(CommandReply::refused(options.error().message()));
  show_open_dialog(window.window, *options, [answer](Result<Json> chosen) {
    if (!chosen) {
      return answer(CommandReply::refused(chosen.error().message()));
    }
    answer(CommandReply::success(*chosen));
  });
}

// Returning TRUE keeps GTK from destroying the window. The compact monitor is let go and
// destroyed. The main window is hidden when close_to_tray is on; otherwise the whole application
// quits, even with a compact monitor open.
gboolean Desktop::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  Desktop& desktop = *window->desktop;
  // Done before hiding, because remember_geometry ignores a window that is not visible.
  desktop.remember_geometry(*window);
  if (window->label != kMainLabel) return FALSE;
  if (desktop.state_ && desktop.state_->close_to_tray.load(std::memory_order_relaxed)) {
    gtk_widget_hide(GTK_WIDGET(window->window));
    return TRUE;
  }
  g_application_quit(G_APPLICATION(desktop.application_));
  return TRUE;
}

void Desktop::on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  // This deletes the AppWindow that `window` points to, so nothing may use it afterwards. The
  // remembered geometry stays in window_states_.
  window->desktop->windows_by_label_.erase(window->label);
}

gboolean Desktop::on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  window->desktop->remember_geometry(*window);
  // FALSE lets GTK go on with its own handling of the event, which it needs for layout.
  return FALSE;
}

// Keeps the size and position a window has when it is not maximised. A window of 1440 by 920 at
// 100, 50 that is then maximised keeps those numbers and changes only its flag, so restoring it
// later gives the old size. With no width recorded yet, the current size is stored even if
// maximised.
void Desktop::remember_geometry(AppWindow& window) {
  if (!gtk_widget_get_visible(GTK_WIDGET(window.window))) return;
  WindowGeometry& geometry = window_states_[window.label];
  geometry.maximized = gtk_window_is_maximized(window.window) != FALSE;
  if (geometry.maximized && geometry.width > 0) return;
  gtk_window_get_size(window.window, &geometry.width, &geometry.height);
  int x = 0;
  int y = 0;
  gtk_window_get_position(window.window, &x, &y);
  geometry.x = x;
  geometry.y = y;
}

void Desktop::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<AppWindow*>(data);
  Desktop& desktop = *window->desktop;
  // The self-test starts only after the main page has finished loading, when an output path was
  // given, and once per run.
  if (event != WEBKIT_LOAD_FINISHED || window->label != kMainLabel) return;
  if (desktop.options_.self_test_output.empty() || desktop.self_test_started_) return;
  desktop.self_test_started_ = true;
  desktop.run_self_test(*window);
}

// Names the application to the session and connects the signal through which the session asks for
// a view.
void Desktop::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, kProductName);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Desktop::on_automation_view), self);
}

// Hands over the existing main view instead of making a new one. make_window constructed that view
// as controlled by automation, which WebKit requires of a view returned here.
WebKitWebView* Desktop::on_automation_view(WebKitAutomationSession*, gpointer self) {
  auto* desktop = static_cast<Desktop*>(self);
  AppWindow* main = desktop->find(kMainLabel);
  if (main == nullptr) return nullptr;
  desktop->open_main();
  return main->view;
}

// The session's end closes its view: the application ends with it.
void Desktop::on_automation_close(WebKitWebView*, gpointer self) {
  g_application_quit(G_APPLICATION(static_cast<Desktop*>(self)->application_));
}

void Desktop::run_self_test(AppWindow& main) {
  // Closing "main" with close-to-tray on (the setting's default) hides it; reopening shows it.
  // The close request is delivered from an idle callback of the main loop; a low-priority
  // check runs only after it.
  gtk_window_close(main.window);
  g_timeout_add_full(
      G_PRIORITY_LOW, 300,
      +[](gpointer self) -> gboolean {
        auto* desktop = static_cast<Desktop*>(self);
        if (AppWindow* hidden = desktop->find(kMainLabel)) {
          // Visibility is read before and after open_main, so the report can tell whether closing
          // hid the window and whether reopening brought it back.
          desktop->self_test_hidden_ = !gtk_widget_get_visible(GTK_WIDGET(hidden->window));
          desktop->open_main();
          desktop->self_test_reopened_ = gtk_widget_get_visible(GTK_WIDGET(hidden->window));
          desktop->run_probe(*hidden);
        }
        // Runs the check once; another return value would repeat it every 300 milliseconds.
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// The probe runs as the body of an async function, which is why it can use await and return.
// WebKit calls back once its promise settles, and a thrown error arrives as a null value with
// `error` set.
void Desktop::run_probe(AppWindow& main) {
  webkit_web_view_call_async_javascript_function(
      main.view, kSelfTestProbe, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer self) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error);
        std::string findings;
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          findings = text != nullptr ? text : "null";
          g_free(text);
          g_object_unref(value);
        } else {
          // A failed probe still yields JSON, so a report is written in either case.
          findings = Json{{"probe_error", error != nullptr ? error->message : "unknown"}}.dump();
          g_clear_error(&error);
        }
        static_cast<Desktop*>(self)->finish_self_test(findings);
      },
      this);
}

void Desktop::finish_self_test(const std::string& findings) {
  // Parsing is told not to throw; unreadable text is kept under "probe_text" instead. The text
  // "null" parses to a JSON null, which becomes an object when the first key below is assigned.
  Json report = Json::parse(findings, nullptr, false);
  if (report.is_discarded()) report = Json{{"probe_text", findings}};
  // Must be read before the compact window is closed below. A window here shows that the probe's
  // "compact" command really opened one.
  report["compact_window"] = find(kCompactLabel) != nullptr;
  report["hidden_to_tray"] = self_test_hidden_;
  report["reopened"] = self_test_reopened_;
  if (AppWindow* compact = find(kCompactLabel)) gtk_window_close(compact->window);
  report["main_title"] =
      find(kMainLabel) != nullptr ? gtk_window_get_title(find(kMainLabel)->window) : "";
  {
    // The inner scope closes the file before the main window is told to close. The process ends
    // through _Exit, which would not write out a stream still open.
    std::ofstream out(options_.self_test_output, std::ios::binary | std::ios::trunc);
    out << report.dump() << '\n';
  }
  // Closing "main" must end the application (close-to-tray is off on a fresh index).
  post_to_main([this] {
    // The probe's last command switched close_to_tray off, so on_delete takes the branch that
    // quits.
    if (AppWindow* main = find(kMainLabel)) gtk_window_close(main->window);
  });
}

void Desktop::show_recovery_dialog(const UserError& error) {
  // The message is passed as an argument to "%s", so a percent sign in it is not read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                             GTK_BUTTONS_OK, "%s", recovery_message(error).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(kRecoveryTitle).c_str());
  gtk_window_set_application(GTK_WINDOW(dialog), application_);
  // The handler's first argument is the dialog itself, so gtk_widget_destroy can be connected
  // directly and any response closes it.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
}

void Desktop::build_menu() {
  struct Action {
    const char* name;
    std::function<void(Desktop&)> run;
  };
  // Static because each signal handler keeps a pointer to its entry, and these are used long after
  // build_menu has returned.
  static const Action kActions[] = {
      {"settings", [](Desktop& desktop) { desktop.navigate("settings"); }},
      {"help", [](Desktop& desktop) { desktop.navigate("help"); }},
      {"diagnostics", [](Desktop& desktop) { desktop.navigate("sources"); }},
      {"quit", [](Desktop& desktop) { g_application_quit(G_APPLICATION(desktop.application_)); }},
  };
  for (const Action& action : kActions) {
    GSimpleAction* simple = g_simple_action_new(action.name, nullptr);
    g_signal_connect(simple, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                       auto* entry = static_cast<const Action*>(data);
                       // The handler's data slot already holds the entry, so the desktop is
                       // fetched from the application object, where run_desktop stores it under
                       // "vantle" before the loop starts.
                       auto* desktop = static_cast<Desktop*>(
                           g_object_get_data(G_OBJECT(g_application_get_default()), "vantle"));
                       entry->run(*desktop);
                     }),
                     const_cast<Action*>(&action));
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(simple));
    g_object_unref(simple);
  }
  // Actions added to the application's map are addressed with the prefix "app.", here and in the
  // menus below. Each key list ends with a null pointer.
  const char* const settings_keys[] = {"<Control>comma", nullptr};
  gtk_application_set_accels_for_action(application_, "app.settings", settings_keys);
  const char* const quit_keys[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(application_, "app.quit", quit_keys);

  GMenu* bar = g_menu_new();
  GMenu* vantle = g_menu_new();
  g_menu_append(vantle, "Settings…", "app.settings");
  g_menu_append(vantle, "Quit", "app.quit");
  g_menu_append_submenu(bar, kProductName, G_MENU_MODEL(vantle));
  GMenu* help = g_menu_new();
  g_menu_append(help, "Vantle Help", "app.help");
  g_menu_append(help, "Source diagnostics", "app.diagnostics");
  g_menu_append_submenu(bar, "Help", G_MENU_MODEL(help));
  gtk_application_set_menubar(application_, G_MENU_MODEL(bar));
  // The menu bar holds the submenus and the application holds the bar, so these local references
  // can be dropped.
  g_object_unref(vantle);
  g_object_unref(help);
  g_object_unref(bar);
}

void Desktop::build_tray() {
  const std::string icon_folder = write_tray_icon();
  AppIndicator* indicator = app_indicator_new_with_path(
      "vantle", kAppIdentifier, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_folder.c_str());
  GtkWidget* menu = gtk_menu_new();
  // Appends one entry and returns it, so that callers can keep the ones that change later. A null
  // handler makes an entry without an action.
  auto item = [menu](const char* text, GCallback on_activate, gpointer data) {
    GtkWidget* entry = gtk_menu_item_new_with_label(text);
    if (on_activate != nullptr) g_signal_connect(entry, "activate", on_activate, data);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    return GTK_MENU_ITEM(entry);
  };
  GtkMenuItem* summary = item(kIndexingText, nullptr, nullptr);
  // The summary is a line of text to read, not something to choose.
  gtk_widget_set_sensitive(GTK_WIDGET(summary), FALSE);
  GtkMenuItem* open = item("Open Vantle", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
                             static_cast<Desktop*>(self)->open_main();
                           }),
                           this);
  item("Open compact monitor", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
         (void)static_cast<Desktop*>(self)->open_compact();
       }),
       this);
  GtkMenuItem* pause =
      item(std::string(kPauseMonitoring).c_str(), G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
             auto* desktop = static_cast<Desktop*>(self);
             // The state is read at the moment of the click and its opposite requested: paused
             // becomes running, and running becomes paused. The entry's label is not changed here
             // but through set_pause_text.
             const bool paused = desktop->state_->paused.load();
             (void)monitoring(*desktop->state_, desktop->windows_, desktop->clock_, !paused);
           }),
           this);
  item("Quit Vantle", G_CALLBACK(+[](GtkMenuItem*, gpointer self) {
         g_application_quit(G_APPLICATION(static_cast<Desktop*>(self)->application_));
       }),
       this);
  // Menu entries start hidden, and without this the indicator would have an empty menu.
  gtk_widget_show_all(menu);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // The host's secondary activation (a middle click) opens the main window.
  app_indicator_set_secondary_activate_target(indicator, GTK_WIDGET(open));
  // A new indicator is passive, which hosts may hide; it has to be made active to appear.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  tray_.attach(indicator, summary, pause);
}

}  // namespace

// Removes every "--automation" from the arguments in place and tells whether there was one. For
// vantle, --automation, x with argc 3, the result is vantle, x with argc 2 and argv[2] null.
// Removal matters if the same list then goes to g_application_run, whose parser rejects options it
// does not know.
bool take_automation_argument(int& argc, char** argv) {
  bool found = false;
  int kept = 0;
  for (int i = 0; i < argc; ++i) {
    // The first argument is the program's name and is kept whatever it says.
    if (i > 0 && std::string_view(argv[i]) == "--automation") {
      found = true;
      continue;
    }
    // `kept` is at most `i`, so an argument not yet examined is not overwritten.
    argv[kept++] = argv[i];
  }
  argc = kept;
  // argc can only have shrunk, and the list ended with a null pointer before, so this slot exists.
  argv[argc] = nullptr;
  return found;
}

// Does not return to its caller: once the loop ends, the process exits from here with the final
// status.
int run_desktop(int argc, char** argv, const DesktopOptions& options) {
  GtkApplication* application = gtk_application_new(kAppIdentifier, G_APPLICATION_DEFAULT_FLAGS);
  g_set_application_name(kProductName);
  // Kept until the process ends: the monitor and pricing threads outlive the loop.
  auto* desktop = new Desktop(application, options);
  g_object_set_data(G_OBJECT(application), "vantle", desktop);
  // GApplication runs one instance per identifier. A second launch passes its activation to the
  // running one, where activate then shows the main window.
  g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<Desktop*>(self)->activate();
                   }),
                   desktop);
  g_signal_connect(application, "shutdown", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<Desktop*>(self)->shut_down();
                   }),
                   desktop);
  for (int signal : {SIGINT, SIGTERM}) {
    // GLib calls this from the main loop and not inside the signal handler itself, so ordinary GTK
    // calls are allowed. Continuing keeps the source for a further signal.
    g_unix_signal_add(
        signal,
        +[](gpointer app) -> gboolean {
          g_application_quit(G_APPLICATION(app));
          return G_SOURCE_CONTINUE;
        },
        application);
  }
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  // The loop's own failure wins; otherwise a failed start counts. With 0 from the loop and 1 from
  // activate, the process exits with 1.
  const int exit_status = status != 0 ? status : desktop->exit_status();
  // _Exit skips the usual flushing of C streams, so buffered output has to be written out here.
  std::fflush(nullptr);
  // The monitor and pricing threads are not waited for; tearing down the engine under them
  // would race with their last pass.
  std::_Exit(exit_status);
}

}  // namespace vantle::shell::platform
