// The arguments of the browser's controls, as JSON from a page: every reader
// of fields, lists and selections.
#include "browser/field_readers.h"
#include "browser/import/dialog_args.h"
#include "browser/selection_readers.h"
#include "common/json.h"
#include "fuzz_check.h"

using namespace corvane;

// Hands one parsed JSON value, of whatever kind, to each field reader under six keys, so a reader
// also meets keys meant for another. The results are discarded: a run fails only by a crash or an
// escaping exception. get_ref throws on a non-array, hence the is_array test.
CORVANE_FUZZ_TARGET {
    const auto args = json::parse(fuzz::text_of(data, size));
    if (!args) return 0;
    for (const char* key : {"url", "profile", "tabId", "importId", "hosts", "sites"}) {
        (void)browser::read_string_field(*args, key);
        (void)browser::read_string_list(*args, key);
        (void)browser::get_string_set_arg(*args, key);
        (void)browser::parse_import_selection(*args, key);
        (void)browser::get_import_dialog_string_arg(*args, key);
    }
    (void)browser::enabled_tool_group_names(*args);
    (void)browser::parse_import_site_selection(*args);
    if (args->is_array()) {
        (void)browser::collect_json_strings(args->get_ref<const Json::array_t&>());
    }
    return 0;
}
