/*
 * Hosts the studio in one GTK window with a WebKit view and connects it to the engine thread.
 * `run` initialises GTK, starts the engine, registers the packed scheme and opens the main window.
 * It then runs the GTK loop until the last window closes or SIGTERM/SIGINT close them all, and
 * finally stops the engine. The engine's announcement arrives on the control thread. It waits for
 * the shell's `opened_` flag, and then `show` navigates to the studio's URL or, on failure, to the
 * current page with an "#error=" fragment. The window map is guarded by one mutex because the
 * control thread reads it while main-thread GTK callbacks change it, and WebKit calls are posted
 * to the main loop.
 */
#include "app/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "app/library.hpp"
#include "app/links.hpp"
#include "app/packed.hpp"
#include "studio/error.hpp"

namespace velmora::app::window {

// ---- The announcement -------------------------------------------------------------------

std::string with_error_fragment(std::string_view address, std::string_view reason) {
  std::string out(address.substr(0, address.find('#')));
  out += "#error=";
  // Unreserved characters, sub-delimiters and ":@/?" are allowed in a fragment and pass through
  // unescaped.
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/?";
  for (const char c : reason) {
    const auto byte = static_cast<unsigned char>(c);
    // The `< 0x80` test keeps non-ASCII letters of the current locale out of the unescaped set.
    if (std::isalnum(byte) && byte < 0x80) {
      out += c;
    } else if (kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      char escape[4];
      // Any other byte becomes "%" plus two hex digits: "no file" gives "no%20file", and "#" gives
      // "%23". Three characters and the terminator fit in `escape`.
      std::snprintf(escape, sizeof escape, "%%%02X", byte);
      out += escape;
    }
  }
  return out;
}

std::expected<std::string, live::ErrorChain> failure_page(Windows& windows, std::string_view label,
                                                          std::string_view reason) {
  // This is the page currently shown, kept up to date by `on_uri_changed`.
  const auto address = windows.address(label);
  if (!address || address->empty()) return std::unexpected(live::ErrorChain("the window has no address"));
  return with_error_fragment(*address, reason);
}

void show(Windows& windows, const Startup& startup) {
  // The window can be closed before the engine finishes opening; then the outcome is only printed.
  if (!windows.exists(kMainLabel)) {
    std::fprintf(stderr, "velmora-app: the window is gone: %s\n", startup.debug().c_str());
    return;
  }
  // A placeholder; every branch below overwrites it.
  std::expected<std::string, live::ErrorChain> target = std::unexpected(live::ErrorChain(""));
  if (const auto* ready = std::get_if<Startup::Ready>(&startup.state)) {
    const auto parsed = links::parse(ready->url);
    // An address without a parsable host is refused rather than loaded.
    if (parsed && parsed->host) {
      target = ready->url;
    } else {
      target = std::unexpected(live::ErrorChain("relative URL without a base").context("the studio's address is not a URL"));
    }
  } else {
    target = failure_page(windows, kMainLabel, std::get<Startup::Failed>(startup.state).reason);
  }
  // `navigate` only posts the load, so a false here means the window went away after the check
  // above.
  if (target && !windows.navigate(kMainLabel, *target)) {
    target = std::unexpected(live::ErrorChain("the window is gone").context("could not navigate"));
  }
  // Every failure ends here, on standard error, together with the announcement itself.
  if (!target) std::fprintf(stderr, "velmora-app: %s (%s)\n", target.error().text().c_str(), startup.debug().c_str());
}

namespace {

// ---- The GTK shell ----------------------------------------------------------------------

// The one window's configuration.
struct WindowConfig {
  std::string_view label;
  std::string_view address;
  std::string_view title;
  int width;
  int height;
  int min_width;
  int min_height;
  bool fullscreen;
};
// The only window; `open_main_window` looks it up by label and checks its sizes.
constexpr WindowConfig kWindows[] = {
    {kMainLabel, packed::kStartAddress, kTitle, 1440, 900, 960, 600, true},
};

class GtkShell;

// The engine's control thread while it runs; emptied once, at exit.
struct RunningEngine {
  std::mutex mutex;
  // Empty before `start_engine` succeeds and after `stop_engine` has taken the thread.
  std::optional<EngineThread> thread;
};

class GtkShell final : public Windows {
 public:
  bool exists(std::string_view label) override {
    // Called from the control thread, hence the lock.
    std::lock_guard lock(mutex_);
    return windows_.contains(std::string(label));
  }

  std::optional<std::string> address(std::string_view label) override {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(std::string(label));
    // An empty address (a page whose URI WebKit reported as null) counts as none.
    if (found == windows_.end() || found->second.address.empty()) return std::nullopt;
    return found->second.address;
  }

  bool navigate(std::string_view label, const std::string& url) override {
    // The view is looked up again on the main thread, because the window can be destroyed before
    // the idle callback runs.
    if (!exists(label)) return false;
    struct Request {
      GtkShell* shell;
      std::string label;
      std::string url;
    };
    // The callback owns the request; the `unique_ptr` frees it whether or not the view still
    // exists.
    auto* request = new Request{this, std::string(label), url};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          const std::unique_ptr<Request> request(static_cast<Request*>(data));
          if (WebKitWebView* view = request->shell->view_of(request->label)) {
            webkit_web_view_load_uri(view, request->url.c_str());
          }
          // Removing the source makes the callback run once.
          return G_SOURCE_REMOVE;
        },
        request, nullptr);
    return true;
  }

  // ---- On the main thread -----------------------------------------------------------

  std::expected<void, live::ErrorChain> open_main_window() {
    const WindowConfig* config = nullptr;
    for (const auto& candidate : kWindows) {
      // When several entries carry the label, the last one wins.
      if (candidate.label == kMainLabel) config = &candidate;
    }
    if (config == nullptr) {
      return std::unexpected(live::ErrorChain("the shell configuration declares no window \"" + std::string(kMainLabel) + "\""));
    }
    if (config->width < config->min_width || config->height < config->min_height) {
      return std::unexpected(live::ErrorChain("the size is below the minimum").context("the window's configuration is not usable"));
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) return std::unexpected(live::ErrorChain("GTK made no window").context("could not open the window"));
    GtkWindow* gtk_window = GTK_WINDOW(window);
    gtk_window_set_title(gtk_window, std::string(config->title).c_str());
    gtk_window_set_default_size(gtk_window, config->width, config->height);
    GdkGeometry geometry{};
    geometry.min_width = config->min_width;
    geometry.min_height = config->min_height;
    // Only the minimum size is hinted; the window stays resizable.
    gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(gtk_window, TRUE);
    set_icons(gtk_window);

    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    // The only handler given the shell, to keep each entry's address in step with the page.
    g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri_changed), this);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    {
      std::lock_guard lock(mutex_);
      // Stored before the destroy handler is connected, so `on_destroy` always finds the entry it
      // removes.
      windows_[std::string(config->label)] = Entry{window, view, std::string(config->address)};
    }
    g_object_set_data_full(G_OBJECT(window), "velmora-label", g_strdup(std::string(config->label).c_str()), g_free);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    webkit_web_view_load_uri(view, std::string(config->address).c_str());
    // Fullscreen is requested before the window is shown.
    if (config->fullscreen) gtk_window_fullscreen(gtk_window);
    gtk_widget_show_all(window);
    gtk_window_present(gtk_window);
    return {};
  }

  // Closes every window, as the user would; the loop ends with the last one.
  void close_all() {
    // Widgets are collected under the lock and destroyed outside it, because destroying one runs
    // `on_destroy`, which takes the same non-recursive mutex.
    std::vector<GtkWidget*> open;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [label, entry] : windows_) open.push_back(entry.window);
    }
    // With no windows left, no destroy signal would end the loop, so it is ended here.
    if (open.empty()) gtk_main_quit();
    for (GtkWidget* window : open) gtk_widget_destroy(window);
  }

  // The control thread's announcement waits for the window.
  void mark_opened() {
    {
      std::lock_guard lock(mutex_);
      opened_ = true;
    }
    // Notified after the lock is released; the waiter re-checks `opened_` under the lock.
    opened_changed_.notify_all();
  }
  void wait_until_opened() {
    std::unique_lock lock(mutex_);
    // The predicate covers a mark made before the wait and spurious wakeups.
    opened_changed_.wait(lock, [this] { return opened_; });
  }

  RunningEngine running;

 private:
  struct Entry {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string address;
  };

  WebKitWebView* view_of(const std::string& label) {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(label);
    return found == windows_.end() ? nullptr : found->second.view;
  }

  static void set_icons(GtkWindow* window) {
    GList* icons = nullptr;
    for (const char* path : {"/icons/128x128.png", "/icons/128x128@2x.png"}) {
      const auto file = packed::find(path);
      if (!file) continue;
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
      if (gdk_pixbuf_loader_write(loader, file->bytes.data(), file->bytes.size(), nullptr) &&
          gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
          // The pixbuf belongs to the loader, which is released just below, so the list takes its
          // own reference.
          icons = g_list_append(icons, g_object_ref(pixbuf));
        }
      }
      g_object_unref(loader);
    }
    gtk_window_set_icon_list(window, icons);
    // GTK takes its own references to the icons, so the list's references are released.
    g_list_free_full(icons, g_object_unref);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Only navigations are filtered; returning FALSE leaves every other decision to WebKit's
    // default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // FALSE lets the navigation go ahead; an outside address has already been handed to the
    // browser.
    if (links::allow_navigation(uri != nullptr ? uri : "")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // A page asked for a new window (a link with a target, window.open): never one.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    links::allow_new_window(uri != nullptr ? uri : "");
    // Returning no widget means no new web view is created.
    return nullptr;
  }

  static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    std::lock_guard lock(shell->mutex_);
    for (auto& [label, entry] : shell->windows_) {
      // Every entry showing this view is updated; a null URI is stored as empty.
      if (entry.view == view) entry.address = uri != nullptr ? uri : "";
    }
  }

  static void on_destroy(GtkWidget* window, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    bool last = false;
    {
      std::lock_guard lock(shell->mutex_);
      // The entry is found by widget, not by label.
      std::erase_if(shell->windows_, [&](const auto& item) { return item.second.window == window; });
      last = shell->windows_.empty();
    }
    if (last) gtk_main_quit();
  }

  // Guards `windows_` and `opened_` together; `running` has its own mutex.
  std::mutex mutex_;
  std::condition_variable opened_changed_;
  bool opened_ = false;
  std::map<std::string, Entry> windows_;
};

// Serves the packed pages from memory, each with the content security policy.
void serve_packed(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto file = packed::find(path != nullptr && *path != '\0' ? path : "/index.html");
  if (!file) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not packed into the program",
                                path != nullptr ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // No destroy function is given: the stream reads the packed bytes in place without freeing them.
  GInputStream* stream = g_memory_input_stream_new_from_data(file->bytes.data(),
                                                             static_cast<gssize>(file->bytes.size()), nullptr);
  // The exact length is given so WebKit knows the size of the body.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->bytes.size()));
  const std::string media_type(file->media_type);
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(packed::kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "Content-Type", media_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Prepares the instrument, works from the data folder and starts the control thread.
// The engine opens while the window system starts; its announcement waits until the
// window has been opened (or could not be).
std::expected<void, live::ErrorChain> start_engine(GtkShell& shell) {
  const auto folder = library::data_folder();
  if (!folder) return std::unexpected(folder.error());
  const auto path = library::piano_file_in(*folder);
  if (!path) return std::unexpected(path.error());
  // Done before the thread is spawned, so the engine starts in the data folder.
  if (::chdir(folder->c_str()) != 0) {
    return std::unexpected(live::ErrorChain(std::error_code(errno, std::generic_category()).message())
                               .context("could not work from " + studio::display_path(*folder)));
  }
  // `shell` is captured by reference; `run` joins the thread through `stop_engine` before `shell`
  // goes out of scope.
  auto thread = EngineThread::spawn(*path, [&shell](Startup startup) {
    // Blocks the control thread until the window exists or `fail` gives up on it.
    shell.wait_until_opened();
    show(shell, startup);
  });
  if (!thread) return std::unexpected(thread.error());
  std::lock_guard lock(shell.running.mutex);
  shell.running.thread = std::move(*thread);
  return {};
}

void stop_engine(GtkShell& shell) {
  // The thread is taken out under the lock and joined outside it; a second call finds nothing and
  // returns.
  std::optional<EngineThread> thread;
  {
    std::lock_guard lock(shell.running.mutex);
    thread.swap(shell.running.thread);
  }
  if (thread) std::move(*thread).stop();
}

gboolean on_signal(gpointer data) {
  static_cast<GtkShell*>(data)->close_all();
  // The handler stays installed, so a later signal closes the windows again.
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::expected<void, live::ErrorChain> run() {
  g_set_prgname("velmora-app");
  g_set_application_name(std::string(kTitle).c_str());
  // The window's class matches the desktop entry's StartupWMClass.
  gdk_set_program_class("velmora-app");
  GtkShell shell;
  // Any failure from here on still stops the engine in order.
  const auto fail = [&shell](live::ErrorChain error) -> std::expected<void, live::ErrorChain> {
    // Wakes an announcement that waits for the window; without it, the join in `stop_engine` would
    // wait forever.
    shell.mark_opened();
    stop_engine(shell);
    return std::unexpected(std::move(error));
  };
  // The engine has not started yet, so a plain return is enough.
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(live::ErrorChain("cannot open the display").context("could not start the window system"));
  }
  // The engine opens while the web view starts, the slower of the two.
  if (auto started = start_engine(shell); !started) return fail(started.error());
  WebKitWebContext* context = webkit_web_context_get_default();
  const std::string scheme(packed::kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_packed, nullptr, nullptr);
  // Marks the packed pages as a secure origin for WebKit.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        scheme.c_str());
  if (auto opened = shell.open_main_window(); !opened) return fail(opened.error());
  // Only after the window and its map entry exist is the announcement let through.
  shell.mark_opened();

  const guint term = g_unix_signal_add(SIGTERM, on_signal, &shell);
  const guint interrupt = g_unix_signal_add(SIGINT, on_signal, &shell);
  // Runs until `gtk_main_quit` is called by `on_destroy` or `close_all`.
  gtk_main();
  // The exit event: the loop has ended.
  g_source_remove(term);
  // The signal handlers hold a pointer to `shell` and are removed before it goes out of scope.
  g_source_remove(interrupt);
  // Joins the engine thread, so the session is released before `run` returns.
  stop_engine(shell);
  return {};
}

}  // namespace velmora::app::window
