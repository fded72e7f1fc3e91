/*
 * Puts each download of a web context through the application's hook and reports its end. The
 * context's start signal attaches a record to the download object, and the later signal handlers
 * share that record: choosing the destination asks the hook, a failure only sets a flag, and the
 * finish sends the report. The event sink is held weakly throughout, so a running download does
 * not keep the application alive.
 */
#include "framework/gtk/downloads.h"

#include <glib.h>

#include <system_error>

#include "url/url.h"

namespace corvane::fw::gtk {

namespace {

// Owned by the signal connection and deleted when that is disconnected.
struct Watch {
    std::weak_ptr<BackendEvents> events;
    WebViewLabeller labeller;
};

// One download, kept on the download object.
struct Tracked {
    std::weak_ptr<BackendEvents> events;
    std::string webview;
    url::Url url;
    std::filesystem::path destination;
    bool started = false;  // the hook let it write
    bool failed = false;
};

constexpr char kTrackedKey[] = "corvane-download";

Tracked* tracked(WebKitDownload* download) {
    return static_cast<Tracked*>(g_object_get_data(G_OBJECT(download), kTrackedKey));
}

std::filesystem::path download_folder() {
    // GLib returns null when no download folder is configured; the home folder then stands in.
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder ? std::filesystem::path(folder) : std::filesystem::path(g_get_home_dir());
}

// Every path returns TRUE, which tells WebKit that the decision was made here, even when that
// decision is to cancel.
gboolean decide_destination(WebKitDownload* download, char* suggested, void*) {
    Tracked* entry = tracked(download);
    auto sink = entry ? entry->events.lock() : nullptr;
    if (!sink) {
        webkit_download_cancel(download);
        return TRUE;
    }
    DownloadEvent event = DownloadRequested{
        entry->url, download_destination(download_folder(), suggested ? suggested : "")};
    if (!sink->download(entry->webview, event)) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // The hook may have chosen another destination.
    entry->destination = std::get<DownloadRequested>(event).destination;
    // The conversion needs an absolute path, so a relative one chosen by the hook cancels the
    // download.
    char* uri = g_filename_to_uri(entry->destination.c_str(), nullptr, nullptr);
    if (!uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, uri);
    g_free(uri);
    // Set only once a destination is in place; a download cancelled above therefore finishes
    // without a report.
    entry->started = true;
    return TRUE;
}

void failed(WebKitDownload* download, GError*, void*) {
    if (Tracked* entry = tracked(download)) entry->failed = true;
}

// Comes after a failure too; a download the hook refused is not reported.
void finished(WebKitDownload* download, void*) {
    Tracked* entry = tracked(download);
    if (!entry || !entry->started) return;
    // Cleared first, so that the end is reported at most once.
    entry->started = false;
    auto sink = entry->events.lock();
    if (!sink) return;
    DownloadFinished done{entry->url, std::nullopt, !entry->failed};
    if (!entry->failed) done.path = entry->destination;
    DownloadEvent event = std::move(done);
    (void)sink->download(entry->webview, event);
}

void started(WebKitWebContext*, WebKitDownload* download, void* data) {
    const auto& watch = *static_cast<Watch*>(data);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto address = uri ? url::parse(uri) : std::nullopt;
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto label = view ? watch.labeller(view) : std::nullopt;
    // A download that no window's hook can judge does not start.
    if (!address || !label) {
        webkit_download_cancel(download);
        return;
    }
    auto* entry = new Tracked{watch.events, std::move(*label), std::move(*address), {}};
    // The download object now owns the record and deletes it when it is itself finalised.
    g_object_set_data_full(G_OBJECT(download), kTrackedKey, entry,
                           [](void* owned) { delete static_cast<Tracked*>(owned); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(finished), nullptr);
}

}  // namespace

std::filesystem::path download_destination(const std::filesystem::path& folder,
                                           std::string_view suggested) {
    std::string name(suggested);
    // Both kinds of slash count, so "../x\a.txt" is cut to "a.txt"; a name ending in a slash
    // becomes empty and falls back to "download" below.
    if (const auto slash = name.find_last_of("/\\"); slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    if (name.empty() || name == "." || name == "..") name = "download";
    const std::filesystem::path file(name);
    const std::string stem = file.stem().string();
    const std::string extension = file.extension().string();
    std::error_code error;
    std::filesystem::path candidate = folder / name;
    // With "a.tar.gz" taken, the next try is "a.tar (2).gz", as only the last extension is split
    // off. An error while checking counts as not existing, which ends the loop instead of
    // throwing.
    for (int n = 2; std::filesystem::exists(candidate, error); ++n) {
        candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    }
    return candidate;
}

// The labeller is called for each new download, so whatever it captures must stay valid until the
// handler is disconnected.
unsigned long watch_downloads(WebKitWebContext* context, std::weak_ptr<BackendEvents> events,
                              WebViewLabeller labeller) {
    auto* watch = new Watch{std::move(events), std::move(labeller)};
    return g_signal_connect_data(
        context, "download-started", G_CALLBACK(started), watch,
        [](void* owned, GClosure*) { delete static_cast<Watch*>(owned); }, GConnectFlags{});
}

}  // namespace corvane::fw::gtk
