/*
 * Holds the accessors of the browser model and the process-wide helper cell. A setter changes its
 * group under that group's lock, releases it, and then saves; the save takes the save lock,
 * gathers a copy of the whole model and writes that copy. Since the gather locks the groups again,
 * a setter that saved with its own lock still held would block itself. Readers get copies, except
 * lock_broker_state, which hands the lock to its caller.
 */
#include "browser/model/shared.h"

#include <cstdio>

#include "browser/address_input.h"
#include "browser/model/import_session.h"
#include "browser/site_keys.h"

namespace corvane::browser {

namespace {

constexpr std::size_t kMaxAdsAllowed = 500;

// A function-local static is initialised on first use, even when several threads arrive together,
// so no start-up order between source files matters.
std::atomic<const LoginImportHelper*>& helper_cell() {
    // Never freed: the helper lives to the end of the process.
    static std::atomic<const LoginImportHelper*> cell{nullptr};
    return cell;
}

// Copies one group's value under its lock.
template <class T>
T copy_of(Guarded<T>& group) {
    // The temporary guard lives until the end of the full expression, so the copy is complete
    // before the lock is released.
    return *group.lock();
}

// Stores `value` in a flag group; true when it differed from the stored one.
bool exchange_flag(Guarded<bool>& group, bool value) {
    auto held = group.lock();
    // Comparing and storing under one lock means that of two callers setting the same new value,
    // only one sees a change and saves.
    const bool changed = *held != value;
    *held = value;
    return changed;
}

}  // namespace

// Members are initialised in the order the class declares them. clock is declared before base_time
// and must stay so, because base_time is read from it. Groups not named here, such as downloads
// and listeners, start empty.
BrowserModel::BrowserModel(std::optional<std::filesystem::path> path, Broker broker_record,
                           const BrowserSettings& settings, bool blocked, BrokerClock broker_clock)
    : settings_path(std::move(path)),
      clock(std::move(broker_clock)),
      base_time(clock.base_time()),
      broker(std::move(broker_record)),
      profile_store(settings.profile_store),
      search_engine(settings.search_engine),
      sign_ins(settings.sign_ins),
      ads_allowed(settings.ads_allowed),
      save_blocked(blocked),
      docked(settings.docked),
      sign_in_offer_answered(settings.sign_in_offer_answered),
      ad_blocking(settings.ad_blocking) {}

void BrowserModel::set_agent_control_source(std::optional<std::filesystem::path> config_path) {
    // Only the first call counts; the path of a later one is ignored. A pointer handed out by
    // agent_control_source() therefore stays valid as long as the model.
    std::call_once(agent_control_once_, [&] {
        agent_control_owned_ = std::make_unique<AgentControlSource>(std::move(config_path));
        // The release store pairs with the acquire load in the getter: a thread that sees the
        // pointer also sees the finished object.
        agent_control_source_.store(agent_control_owned_.get(), std::memory_order_release);
    });
}

BrowserShared::BrowserShared(std::optional<HelperPaths> paths, std::shared_ptr<BrowserModel> m)
    : helper_paths(std::move(paths)),
      model(std::move(m)),
      import_session(std::make_shared<ImportSession>()) {}

const LoginImportHelper* login_import_helper() {
    return helper_cell().load(std::memory_order_acquire);
}

bool store_login_import_helper(std::unique_ptr<LoginImportHelper> helper) {
    const LoginImportHelper* expected = nullptr;
    // The cell gets the raw pointer while the unique_ptr still owns it. If another helper is
    // already there, the exchange fails and the new one is freed on return.
    if (!helper_cell().compare_exchange_strong(expected, helper.get(), std::memory_order_acq_rel)) {
        return false;
    }
    helper.release();  // owned by the cell for the rest of the process
    return true;
}

BrokerLock lock_broker_state(BrowserModel& model) { return model.broker.lock(); }

void notify_browser_state_listeners(BrowserModel& model) {
    // The number moves before the listeners run, so a listener or a woken waiter already sees the
    // new value. It wraps from 4294967295 to 0, so compare it for difference, not for size.
    model.generation.fetch_add(1, std::memory_order_acq_rel);
    model.generation.notify_all();
    // The lock is held through all the calls, so a listener must neither add a listener nor notify
    // again on this thread.
    auto listeners = model.listeners.lock();
    for (const BrowserStateListener& listener : *listeners) listener();
}

std::set<std::string> snapshot_ads_allowed_sites(BrowserModel& model) {
    return copy_of(model.ads_allowed);
}

std::map<std::string, SignInRecord> snapshot_sign_in_records(BrowserModel& model) {
    return copy_of(model.sign_ins);
}

std::string get_search_engine_id(BrowserModel& model) { return copy_of(model.search_engine); }

std::optional<std::string> get_settings_map_value(BrowserModel& model, std::string_view key) {
    auto store = model.profile_store.lock();
    // The map's default ordering compares std::string only, so the view has to be turned into a
    // string for the lookup.
    const auto it = store->find(std::string(key));
    if (it == store->end()) return std::nullopt;
    return it->second;
}

bool is_browser_docked(BrowserModel& model) { return copy_of(model.docked); }

void set_browser_docked(BrowserModel& model, bool docked) {
    // exchange_flag has released its lock by the time it returns, which lets the save read the
    // same flag again.
    if (exchange_flag(model.docked, docked)) save_browser_settings(model);
}

void set_ad_blocking_enabled(BrowserModel& model, bool enabled) {
    if (exchange_flag(model.ad_blocking, enabled)) save_browser_settings(model);
}

Status set_search_engine(BrowserModel& model, std::string_view id) {
    if (!is_known_search_engine(id)) return fail("The browser has no such search engine.");
    std::string stored(id);
    {
        // The new text is built before the lock is taken, and the swap leaves the old text in
        // stored, which is freed after the lock is released.
        auto engine = model.search_engine.lock();
        engine->swap(stored);
    }
    save_browser_settings(model);
    return {};
}

std::optional<std::string> set_ads_allowed_site(BrowserModel& model, std::string_view site,
                                                bool allowed) {
    std::optional<std::string> key = normalize_site_host(site);
    // A site that gives no key ends here, before any change or save.
    if (!key) return std::nullopt;
    {
        auto sites = model.ads_allowed.lock();
        if (!allowed) {
            sites->erase(*key);
        } else if (sites->size() < kMaxAdsAllowed) {
            sites->insert(*key);
        }
    }
    save_browser_settings(model);
    return key;
}

std::expected<std::string_view, std::string> get_control_string_arg(const Json& arguments,
                                                                    std::string_view key) {
    if (arguments.is_object()) {
        const auto it = arguments.find(key);
        if (it != arguments.end() && it->is_string()) {
            // A reference into the JSON value, not a copy: the returned view is valid only while
            // arguments lives and is unchanged.
            const std::string& text = it->get_ref<const std::string&>();
            // The limit counts bytes, not characters: 2048 two-byte characters just fit, 2049 make
            // 4098 bytes and are refused.
            if (!text.empty() && text.size() <= kMaxControlArgBytes) return std::string_view(text);
        }
    }
    // For the key "url" this gives "The browser's controls sent no url."
    std::string message = "The browser's controls sent no ";
    message += key;
    message += '.';
    return std::unexpected(std::move(message));
}

BrowserSettings gather_browser_settings(BrowserModel& model) {
    BrowserSettings gathered;
    // The optional lets reset() release the lock before the function ends. Broker and
    // profile_store are held together so that the profiles and their store entries come from the
    // same moment.
    std::optional<BrokerLock> broker(model.broker.lock());
    gathered.profiles.reserve((*broker)->profiles.size());
    for (const BrowserProfile& profile : (*broker)->profiles) {
        gathered.profiles.push_back({profile.id, profile.label});
    }
    gathered.approved_origins.assign((*broker)->approved_origins.begin(),
                                     (*broker)->approved_origins.end());
    std::optional<Guarded<std::map<std::string, std::string>>::Guard> store(
        model.profile_store.lock());
    // The first star opens the optional, the second reaches through the guard to the map.
    gathered.profile_store = **store;
    // From here each copy_of locks and releases one group, so at most three model locks are held
    // at a time.
    gathered.search_engine = copy_of(model.search_engine);
    gathered.docked = copy_of(model.docked);
    gathered.sign_in_offer_answered = copy_of(model.sign_in_offer_answered);
    gathered.sign_ins = copy_of(model.sign_ins);
    gathered.ad_blocking = copy_of(model.ad_blocking);
    gathered.ads_allowed = copy_of(model.ads_allowed);
    broker.reset();
    store.reset();
    return gathered;
}

void save_browser_settings(BrowserModel& model, const platform::FileWriteCalls& calls) {
    if (!model.settings_path) return;
    // The flag's lock is released again at once, before the save lock is taken.
    if (copy_of(model.save_blocked)) return;
    // The save lock spans the gather and the rename, so an earlier gather
    // never lands after a later one.
    const SettingsSaveLock held = lock_settings_saves();
    // The gather returns a copy with all model locks released, so no thread waits for the disk to
    // read the model. A change made after this point reaches the file with its own save.
    const BrowserSettings settings = gather_browser_settings(model);
    if (auto written = write_browser_settings_file(held, *model.settings_path, settings, calls);
        !written) {
        std::fprintf(stderr,
                     "[corvane-desktop] the built-in browser could not save its settings: %s\n",
                     written.error().c_str());
    }
}

}  // namespace corvane::browser
