#include "browser/signins/clear_workers.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "browser/model/helper_operations.h"
#include "browser/model/push.h"

namespace corvane::browser {

void run_clear_sign_ins_thread(ClearSignInsJob job) {
    std::optional<std::string> profile;
    if (!job.all && !job.profiles.empty()) profile = job.profiles.front();
    Status result;
    if (job.helper) result = clear_imported_sign_ins(*job.helper, profile);
    if (result) {
        {
            auto records = job.model->sign_ins.lock();
            if (job.all) {
                records->clear();
            } else if (profile) {
                records->erase(*profile);
            }
        }
        save_browser_settings(*job.model);
    }
    (void)job.app.run_on_main_thread(
        [weak = job.app.weak(), result = std::move(result),
         value = std::move(job.profile_value), all = job.all]() mutable {
            if (auto held = weak.lock()) {
                finish_clear_sign_ins(*held, std::move(result), std::move(value), all);
            }
        });
}

void finish_clear_sign_ins(const fw::App& app, Status result, Json profile_value, bool all) {
    const auto shared = app.state<BrowserShared>();
    if (!shared) return;
    Json state;
    if (result) {
        state = Json{{"all", all}, {"profile", std::move(profile_value)}, {"state", "cleared"}};
    } else {
        state = Json{{"message", std::string(kClearedButSignInsKept) + result.error()},
                     {"profile", std::move(profile_value)},
                     {"state", "failed"}};
    }
    publish_browser_slot(app, *shared, std::move(state));
}

void forget_profile_sign_ins(BrowserModel& model, std::string_view profile) {
    const std::string key(profile);
    model.profile_store.lock()->erase(key);
    model.sign_ins.lock()->erase(key);
    save_browser_settings(model);
}

void run_clear_profile_signins_thread(ClearProfileSignInsJob job) {
    if (job.helper && get_settings_map_value(*job.model, job.profile)) {
        if (const Status cleared = clear_imported_sign_ins(*job.helper, job.profile); !cleared) {
            const std::string line =
                std::string(kRemovedProfileNotCleared) + cleared.error() + "\n";
            std::fputs(line.c_str(), stderr);
        }
    }
    forget_profile_sign_ins(*job.model, job.profile);
}

}  // namespace corvane::browser
