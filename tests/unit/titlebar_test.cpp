// The page-drawn title bar's native half, driven through a fake window that
// keeps the state a Windows window would: styles, rectangles, subclasses,
// regions, the input window's placement, and what was emitted, sent and posted.
#include "shell/titlebar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"

namespace corvane::shell {
namespace {

constexpr NativeWindow kMain{0x100};
constexpr NativeWindow kInput{0x200};
// Differs from the 0 and 1 that the title bar's procedures answer themselves, so a test can tell
// that a message reached the default handling.
constexpr std::intptr_t kDefaultAnswer = 0x5A;
// Caption bits keep the window from counting as full screen, and the thick frame makes it
// resizable. Tests drop one or the other to reach those two states.
constexpr std::uint32_t kNormalStyle = window_style::Caption | window_style::ThickFrame;
constexpr std::uintptr_t code(HitTest hit) { return static_cast<std::uintptr_t>(hit); }

using Shape = std::function<bool(int, int)>;

// Tests set the fields, send messages through deliver(), and read back what the overrides
// recorded. The title bar's procedures call the overrides in turn, so one delivered message can
// lead to nested deliveries, as on real windows. Installing needs the object in a shared_ptr,
// because the installed record keeps a reference to it.
class FakeWindow : public TitlebarWindow {
public:
    // ---- window `main` and the screen ----
    unsigned main_dpi = 96;
    std::uint32_t main_style = kNormalStyle;
    bool zoomed = false;
    // Has the same size as input_screen, 1000 by 700, so the hit tests and the region agree on
    // where the borders and the button lie.
    Rect client{0, 0, 1000, 700};
    // The input window's screen rectangle; none makes reading it fail.
    std::optional<Rect> input_screen = Rect{100, 50, 1100, 750};
    // While empty, reading the monitor fails and auto_hide_bar finds no bar at any edge.
    std::optional<MonitorInfo> monitor;
    std::set<ScreenEdge> auto_hide_edges;

    // ---- failures ----
    bool fail_create_input = false;
    // The procedure whose set_subclass call is refused. An empty value equals neither procedure,
    // so nothing is refused.
    std::optional<Subclass> fail_subclass;
    int fail_region_creation = 0;  // the n-th creation fails (1-based), 0 never
    int fail_combination = 0;      // the n-th combination fails
    bool fail_set_region = false;
    bool fail_cursor = false;

    // ---- what happened ----
    std::vector<std::pair<std::string, Json>> events;
    // Kept apart from the posted messages, because a sent message is handled before the call
    // returns and a posted one later. The tests check which way was taken.
    std::vector<Message> sent_to_main;
    std::vector<Message> posted;
    std::vector<Cursor> cursors;
    std::map<NativeWindow, Subclass> subclasses;
    // The pointer given with each subclass, handed back to its procedure on delivery. It does not
    // own the record.
    std::map<NativeWindow, TitlebarChrome*> chromes;
    // Counts attempts to remove a subclass that is not set, or that belongs to the other
    // procedure. Tear-down and rollback must leave it at 0.
    int stray_subclass_removals = 0;
    bool input_exists = false;
    // Set by hide_window and cleared by each placement of the input window. False can therefore
    // also mean that neither has happened yet.
    bool input_hidden = false;
    std::optional<Rect> input_placement;
    std::uint32_t input_placement_flags = 0;
    std::optional<std::uint32_t> main_frame_flags;
    bool frame_rendering_disabled = false;
    std::optional<Shape> input_region;
    int regions_given = 0;
    int leave_requests = 0;
    // Runs inside set_window_pos of the input window, as a window that
    // answers the move with messages of its own would.
    std::function<void()> while_placing_input;
    // Runs once inside the next default handling.
    std::function<void()> while_defaulting;

    // ---- driving ----

    std::intptr_t deliver(NativeWindow window, Message message) {
        // A window without a subclass gets the default handling, which is how messages that arrive
        // after tear-down are answered.
        const auto found = subclasses.find(window);
        if (found == subclasses.end()) return default_proc(window, message);
        TitlebarChrome* chrome = chromes.at(window);
        // The procedure and the chrome pointer are both read from the maps before the call,
        // because NcDestroy handling may erase the two entries while the call still runs.
        return found->second == Subclass::Main
                   ? titlebar_main_proc(window, message, kTitlebarSubclassId, chrome)
                   : titlebar_input_proc(window, message, kTitlebarSubclassId, chrome);
    }
    // For the non-client mouse messages Windows puts the hit-test code in wparam and the screen
    // point in lparam. Messages that carry no code pass {}, which is the enum's zero value.
    std::intptr_t to_input(WindowMessage id, HitTest hit, std::intptr_t lparam = 0) {
        return deliver(kInput, {.id = id, .wparam = code(hit), .lparam = lparam});
    }
    void destroy(NativeWindow window) {
        // Goes through deliver(), so a subclass that is still set sees the message and can clean
        // up. destroy_window comes through here too, so the input window ends the same way whether
        // the title bar or a test destroys it.
        deliver(window, {.id = WindowMessage::NcDestroy});
        if (window == kInput) input_exists = false;
    }

    std::vector<Json> events_named(std::string_view name) const {
        std::vector<Json> found;
        for (const auto& [event, payload] : events) {
            if (event == name) found.push_back(payload);
        }
        return found;
    }
    // Regions that were created and then neither deleted nor handed to a window. Anything above 0
    // after a refresh is a leaked handle.
    std::size_t live_regions() const { return regions_.size(); }

    // ---- TitlebarWindow ----

    bool register_input_class() override { return false; }
    NativeWindow create_input_window(NativeWindow parent) override {
        // Refusing a parent other than the main window makes an installation with the wrong parent
        // fail visibly.
        if (fail_create_input || parent != kMain) return NativeWindow::None;
        input_exists = true;
        return kInput;
    }
    void destroy_window(NativeWindow window) override {
        if (window == kInput) destroy(kInput);
    }
    bool set_subclass(NativeWindow window, Subclass procedure, TitlebarChrome* chrome) override {
        if (fail_subclass == procedure) return false;
        subclasses[window] = procedure;
        chromes[window] = chrome;
        return true;
    }
    bool remove_subclass(NativeWindow window, Subclass procedure) override {
        const auto found = subclasses.find(window);
        // The procedure must match as well as the window, so removing the main procedure from the
        // input window counts as stray and leaves the entry in place.
        if (found == subclasses.end() || found->second != procedure) {
            ++stray_subclass_removals;
            return false;
        }
        subclasses.erase(found);
        chromes.erase(window);
        return true;
    }
    std::intptr_t default_proc(NativeWindow, const Message&) override {
        // The hook is taken out of the member before it runs. A hook that destroys the main window
        // gets back here through NcDestroy, and would otherwise run itself again without end.
        if (while_defaulting) std::exchange(while_defaulting, nullptr)();
        return kDefaultAnswer;
    }
    std::intptr_t send_message(NativeWindow window, const Message& message) override {
        if (window == kMain) sent_to_main.push_back(message);
        return 0;
    }
    bool post_message(NativeWindow window, const Message& message) override {
        if (window == kMain) posted.push_back(message);
        return true;
    }

    unsigned dpi(NativeWindow) override { return main_dpi; }
    std::uint32_t style(NativeWindow) override { return main_style; }
    bool is_zoomed(NativeWindow) override { return zoomed; }
    std::optional<Rect> window_rect(NativeWindow window) override {
        return window == kInput ? input_screen : std::nullopt;
    }
    std::optional<Rect> client_rect(NativeWindow window) override {
        if (window == kMain) return client;
        return std::nullopt;
    }
    std::optional<MonitorInfo> nearest_monitor(const Rect&) override { return monitor; }
    bool auto_hide_bar(ScreenEdge edge, const Rect& monitor_rect) override {
        // The query must name the full monitor rectangle. Passing the work area finds no bar,
        // unless the two happen to be equal.
        return monitor && monitor_rect == monitor->monitor && auto_hide_edges.contains(edge);
    }

    bool disable_frame_rendering(NativeWindow window) override {
        frame_rendering_disabled = window == kMain;
        return false;  // a failure that changes nothing
    }
    bool set_window_pos(NativeWindow window, WindowOrder order, const Rect& rect,
                        std::uint32_t flags) override {
        if (window == kMain) {
            main_frame_flags = flags;
        } else if (window == kInput && order == WindowOrder::Top) {
            // Recorded only when the window is placed on top of the order. The hook runs last, so
            // messages it sends meet the new placement already in force.
            input_placement = rect;
            input_placement_flags = flags;
            input_hidden = false;
            if (while_placing_input) while_placing_input();
        }
        return true;
    }
    void hide_window(NativeWindow window) override {
        if (window == kInput) input_hidden = true;
    }
    NativeRegion create_rect_region(const Rect& rect) override {
        // Failed attempts count as well, so the n in fail_region_creation is the position of the
        // call within the life of this fake. The same counter gives each region its handle.
        if (++creations_ == fail_region_creation) return NativeRegion::None;
        const NativeRegion region{static_cast<std::uintptr_t>(creations_)};
        // Right and bottom are outside, as in GDI: a rectangle of 0, 0, 1000, 700 holds (999, 699)
        // but not (1000, 10).
        regions_[region] = [rect](int x, int y) {
            return x >= rect.left && x < rect.right && y >= rect.top && y < rect.bottom;
        };
        return region;
    }
    bool combine_region(NativeRegion dest, NativeRegion a, NativeRegion b,
                        RegionMode mode) override {
        if (++combinations_ == fail_combination) return false;
        // Both sources are copied before dest is written, because dest may be one of them. A shape
        // that looked itself up in the map afterwards would call itself without end.
        Shape first = regions_.at(a);
        Shape second = regions_.at(b);
        // The destination must already exist, or at() throws. Windows likewise combines into an
        // existing region and does not create one.
        regions_.at(dest) = [first, second, mode](int x, int y) {
            return mode == RegionMode::Or ? first(x, y) || second(x, y)
                                          : first(x, y) && !second(x, y);
        };
        return true;
    }
    void delete_region(NativeRegion region) override { regions_.erase(region); }
    bool set_window_region(NativeWindow window, NativeRegion region, bool redraw) override {
        // A refused region stays in the map, because ownership passes only on success. The caller
        // must then delete it itself, and live_regions() shows whether it did.
        if (fail_set_region || window != kInput || redraw) return false;
        input_region = regions_.at(region);
        regions_.erase(region);  // the window owns it now
        ++regions_given;
        return true;
    }
    bool set_cursor(Cursor cursor) override {
        if (fail_cursor) return false;
        cursors.push_back(cursor);
        return true;
    }
    bool track_mouse_leave(NativeWindow window) override {
        if (window == kInput) ++leave_requests;
        return true;
    }
    Status emit(std::string_view event, const Json& payload) override {
        events.emplace_back(std::string(event), payload);
        return fail("no listener");  // ignored by the title bar
    }

private:
    std::map<NativeRegion, Shape> regions_;
    int creations_ = 0;
    int combinations_ = 0;
};

// Builds the payload the page is expected to receive. The two flags are independent: a button can
// stay pressed after the pointer has moved off it.
Json control_state(bool hovered, bool pressed) {
    return Json{{"control", "maximize"}, {"hovered", hovered}, {"pressed", pressed}};
}

class Titlebar : public ::testing::Test {
protected:
    void install() { install_titlebar_input(fake, kMain); }
    void TearDown() override {
        // Tests that never installed, or that destroyed the main window themselves, have no main
        // subclass left, so there is nothing to take down.
        if (fake->subclasses.contains(kMain)) fake->destroy(kMain);
        // The record, which held the window object, is gone.
        EXPECT_EQ(fake.use_count(), 1);
        // The installed state is process-wide, so a record left behind here would carry over into
        // the next test.
        EXPECT_FALSE(titlebar_installed());
    }

    std::shared_ptr<FakeWindow> fake = std::make_shared<FakeWindow>();
};

// ---- sizes and hit tests ----

TEST(TitlebarSizes, ScaleWithTheDpiRoundingHalvesUp) {
    struct Case {
        unsigned dpi;
        TitlebarSizes sizes;
    };
    // The lengths scale by dpi / 96. At 120 DPI the border is 6 * 1.25 = 7.5, rounded to 8, and
    // button_near is 46 * 1.25 = 57.5, rounded to 58. At 168 DPI the border is 10.5, rounded to
    // 11. A DPI below 96 is raised to 96, so the row for 72 equals the one for 96.
    const Case cases[] = {
        {72, {6, 92, 46, 44}},  {96, {6, 92, 46, 44}},   {120, {8, 115, 58, 55}},
        {144, {9, 138, 69, 66}}, {168, {11, 161, 81, 77}}, {192, {12, 184, 92, 88}},
    };
    for (const auto& c : cases) {
        const TitlebarSizes sizes = titlebar_sizes(c.dpi);
        EXPECT_EQ(sizes.border, c.sizes.border) << c.dpi;
        EXPECT_EQ(sizes.button_far, c.sizes.button_far) << c.dpi;
        EXPECT_EQ(sizes.button_near, c.sizes.button_near) << c.dpi;
        EXPECT_EQ(sizes.button_height, c.sizes.button_height) << c.dpi;
    }
}

TEST(TitlebarSizes, ScaledLengthSaturatesAndTurnsNanIntoZero) {
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    // The exact product is about 4.1 billion, above the largest int of about 2.1 billion.
    // Converting such a double to int is undefined in C++, so the limit has to be applied before
    // the conversion.
    EXPECT_EQ(scaled_length(92, std::numeric_limits<unsigned>::max()), kMax);
    EXPECT_EQ(scaled_length(INFINITY, 96), kMax);
    EXPECT_EQ(scaled_length(-INFINITY, 96), kMin);
    EXPECT_EQ(scaled_length(NAN, 120), 0);
    EXPECT_EQ(scaled_length(-6, 120), -8);  // halves go away from zero
}

TEST(TitlebarHitTest, BorderFirstThenTheMaximiseButtonArea) {
    // Has a caption but no thick frame: a window that cannot be resized, and so has neither border
    // nor button area.
    constexpr std::uint32_t kFixed = window_style::Caption;
    // The last members have defaults, so a row names a style, DPI or size only where it departs
    // from the normal 1000 by 700 window.
    struct Case {
        int x, y;
        bool maximized;
        HitTest expected;
        std::uint32_t style = kNormalStyle;
        unsigned dpi = 96;
        int width = 1000, height = 700;
    };
    // The far borders start at 1000 - 6 = 994 and 700 - 6 = 694. The button area runs from 1000 -
    // 92 = 908 up to, but not including, 1000 - 46 = 954. The rows sit on both sides of these
    // limits to catch an error of one pixel.
    const Case cases[] = {
        // Corners and edges of a normal window at 96 DPI (border 6).
        {3, 3, false, HitTest::TopLeft},
        {3, 350, false, HitTest::Left},
        {0, 694, false, HitTest::BottomLeft},
        {5, 693, false, HitTest::Left},
        {996, 3, false, HitTest::TopRight},
        {994, 350, false, HitTest::Right},
        {999, 699, false, HitTest::BottomRight},
        {993, 350, false, HitTest::Client},
        {500, 5, false, HitTest::Top},
        {500, 694, false, HitTest::Bottom},
        {6, 6, false, HitTest::Client},
        {500, 693, false, HitTest::Client},
        // The button area: x from 908 to 953, y from 0 to 43; its top rows
        // belong to the border while the window is not maximised.
        {908, 3, false, HitTest::Top},
        {908, 6, false, HitTest::MaxButton},
        {953, 43, false, HitTest::MaxButton},
        {907, 10, false, HitTest::Client},
        {954, 10, false, HitTest::Client},
        {908, 44, false, HitTest::Client},
        // Maximised: no border.
        {3, 3, true, HitTest::Client},
        {999, 699, true, HitTest::Client},
        {908, 0, true, HitTest::MaxButton},
        {954, 0, true, HitTest::Client},
        {908, 44, true, HitTest::Client},
        // Without the thick frame everything is the page's.
        {3, 3, false, HitTest::Client, kFixed},
        {908, 10, false, HitTest::Client, kFixed},
        {908, 0, true, HitTest::Client, kFixed},
        // 120 DPI: border 8, area x from 885 to 941 and y from 0 to 54.
        {7, 350, false, HitTest::Left, kNormalStyle, 120},
        {8, 350, false, HitTest::Client, kNormalStyle, 120},
        {885, 0, true, HitTest::MaxButton, kNormalStyle, 120},
        {884, 0, true, HitTest::Client, kNormalStyle, 120},
        {941, 54, true, HitTest::MaxButton, kNormalStyle, 120},
        {942, 0, true, HitTest::Client, kNormalStyle, 120},
        {900, 55, true, HitTest::Client, kNormalStyle, 120},
        // 72 DPI counts as 96.
        {5, 350, false, HitTest::Left, kNormalStyle, 72},
        {908, 0, true, HitTest::MaxButton, kNormalStyle, 72},
        // A window narrower and lower than two borders: left before right,
        // top before bottom.
        {5, 5, false, HitTest::TopLeft, kNormalStyle, 96, 8, 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titlebar_hit_test(c.x, c.y, c.width, c.height, c.dpi, c.style, c.maximized),
                  c.expected)
            << "(" << c.x << ", " << c.y << ") maximized " << c.maximized << " dpi " << c.dpi;
    }
}

TEST_F(Titlebar, HitTestMessageMeasuresFromTheInputWindowsScreenRectangle) {
    install();
    // Left and above the primary monitor: coordinates are signed.
    fake->input_screen = Rect{-1500, -300, -500, 400};
    // -1497 - (-1500) = 3 and -297 - (-300) = 3, a point inside the top left corner. Reading the
    // halves of lparam as unsigned would put it far outside the window.
    EXPECT_EQ(fake->to_input(WindowMessage::NcHitTest, {}, point_lparam(-1497, -297)),
              static_cast<std::intptr_t>(HitTest::TopLeft));
    // -592 + 1500 = 908 and -294 + 300 = 6, the first pixel of the button area below the top
    // border.
    EXPECT_EQ(fake->to_input(WindowMessage::NcHitTest, {}, point_lparam(-592, -294)),
              static_cast<std::intptr_t>(HitTest::MaxButton));
    // Maximising takes the border away, so the point that was a corner now belongs to the page.
    fake->zoomed = true;
    EXPECT_EQ(fake->to_input(WindowMessage::NcHitTest, {}, point_lparam(-1497, -297)),
              static_cast<std::intptr_t>(HitTest::Client));

    // Without the rectangle the point cannot be made relative to the window, so the message goes
    // to the default handling.
    fake->input_screen.reset();
    EXPECT_EQ(fake->to_input(WindowMessage::NcHitTest, {}, point_lparam(0, 0)), kDefaultAnswer);
}

TEST_F(Titlebar, CursorFollowsTheHitTestCode) {
    install();
    // Opposite corners share a diagonal cursor. Over the button and the page the cursor is the
    // plain arrow.
    const std::pair<HitTest, Cursor> cases[] = {
        {HitTest::Left, Cursor::SizeWestEast},
        {HitTest::Right, Cursor::SizeWestEast},
        {HitTest::Top, Cursor::SizeNorthSouth},
        {HitTest::Bottom, Cursor::SizeNorthSouth},
        {HitTest::TopLeft, Cursor::SizeNorthwestSoutheast},
        {HitTest::BottomRight, Cursor::SizeNorthwestSoutheast},
        {HitTest::TopRight, Cursor::SizeNortheastSouthwest},
        {HitTest::BottomLeft, Cursor::SizeNortheastSouthwest},
        {HitTest::MaxButton, Cursor::Arrow},
        {HitTest::Client, Cursor::Arrow},
    };
    for (const auto& [hit, cursor] : cases) {
        // The code sits in the low word; the mouse message in the high one.
        const auto lparam = static_cast<std::intptr_t>(code(hit) | (0x0201U << 16));
        EXPECT_EQ(fake->to_input(WindowMessage::SetCursor, {}, lparam), 1);
        ASSERT_FALSE(fake->cursors.empty());
        EXPECT_EQ(fake->cursors.back(), cursor) << code(hit);
    }
    // The answer stays 1 even when the cursor cannot be set. On Windows that answer ends the
    // handling of the message, so nothing else picks another cursor.
    fake->fail_cursor = true;
    EXPECT_EQ(fake->to_input(WindowMessage::SetCursor, {}, code(HitTest::Left)), 1);
}

// ---- hover and press ----

TEST_F(Titlebar, PressAndReleaseMirrorToThePageAndMaximiseOnlyOnAReleaseThere) {
    // Leave carries no hit-test code of its own, so its steps pass {}.
    enum Step { Down, Up, Leave };
    struct Case {
        const char* name;
        std::vector<std::pair<Step, HitTest>> steps;
        std::vector<Json> events;
        std::optional<SystemCommand> command;
        bool zoomed = false;
        std::uint32_t style = kNormalStyle;
    };
    // Each press and release over the button emits a state, even when it equals the last one. That
    // is why press, leave and release give three events, the last two alike. A command needs a
    // press that is still held at the release, a release over the button, and a window with a
    // thick frame.
    const Case cases[] = {
        {"press and release there",
         {{Down, HitTest::MaxButton}, {Up, HitTest::MaxButton}},
         {control_state(false, true), control_state(false, false)},
         SystemCommand::Maximize},
        {"the same while maximised",
         {{Down, HitTest::MaxButton}, {Up, HitTest::MaxButton}},
         {control_state(false, true), control_state(false, false)},
         SystemCommand::Restore,
         true},
        {"release there without a press",
         {{Up, HitTest::MaxButton}},
         {control_state(false, false)},
         std::nullopt},
        {"press there, release elsewhere",
         {{Down, HitTest::MaxButton}, {Up, HitTest::Top}},
         {control_state(false, true), control_state(false, false)},
         std::nullopt},
        {"press there, leave, release there",
         {{Down, HitTest::MaxButton}, {Leave, {}}, {Up, HitTest::MaxButton}},
         {control_state(false, true), control_state(false, false), control_state(false, false)},
         std::nullopt},
        {"a window that cannot be resized",
         {{Down, HitTest::MaxButton}, {Up, HitTest::MaxButton}},
         {control_state(false, true), control_state(false, false)},
         std::nullopt,
         false,
         window_style::Caption},
    };
    // Each case installs on a window of its own, and the fixture's fake stays unused. No state or
    // event can pass from one case to the next.
    for (const auto& c : cases) {
        auto fake_window = std::make_shared<FakeWindow>();
        FakeWindow& window = *fake_window;
        window.zoomed = c.zoomed;
        window.main_style = c.style;
        install_titlebar_input(fake_window, kMain);
        // Drops the metrics event that the installation emits, so the total count below covers the
        // control states alone.
        window.events.clear();
        for (const auto& [step, hit] : c.steps) {
            const WindowMessage id = step == Down ? WindowMessage::NcLButtonDown
                                     : step == Up ? WindowMessage::NcLButtonUp
                                                  : WindowMessage::NcMouseLeave;
            // 0 means the message was handled here. Had the default handling run, the answer would
            // be kDefaultAnswer.
            EXPECT_EQ(window.to_input(id, hit, point_lparam(1010, 60)), 0) << c.name;
        }
        EXPECT_EQ(window.events_named(kWindowControlStateEvent), c.events) << c.name;
        EXPECT_EQ(window.events.size(), c.events.size()) << c.name;
        // The command is posted, not sent, so the window changes its size only after the mouse
        // procedure has returned. Its lparam is 0 and does not repeat the mouse point.
        if (c.command) {
            ASSERT_EQ(window.posted.size(), 1U) << c.name;
            EXPECT_EQ(window.posted[0].id, WindowMessage::SysCommand);
            EXPECT_EQ(window.posted[0].wparam, static_cast<std::uintptr_t>(*c.command));
            EXPECT_EQ(window.posted[0].lparam, 0);
        } else {
            EXPECT_TRUE(window.posted.empty()) << c.name;
        }
        EXPECT_TRUE(window.sent_to_main.empty()) << c.name;
        // Must come before the next case installs, because there is a single process-wide
        // installed state. It also releases the record's reference, which the next check counts.
        window.destroy(kMain);
        EXPECT_EQ(fake_window.use_count(), 1) << c.name;
    }
}

TEST_F(Titlebar, PressOnTheBorderIsHandedToTheMainWindow) {
    install();
    fake->events.clear();
    const std::intptr_t point = point_lparam(103, 53);
    // The code and the screen point go on unchanged, so the main window can start its own resizing
    // from them. No state is emitted, since a press on the border does not touch the button.
    EXPECT_EQ(fake->to_input(WindowMessage::NcLButtonDown, HitTest::TopLeft, point), 0);
    ASSERT_EQ(fake->sent_to_main.size(), 1U);
    EXPECT_EQ(fake->sent_to_main[0].id, WindowMessage::NcLButtonDown);
    EXPECT_EQ(fake->sent_to_main[0].wparam, code(HitTest::TopLeft));
    EXPECT_EQ(fake->sent_to_main[0].lparam, point);
    EXPECT_TRUE(fake->events.empty());
}

TEST_F(Titlebar, HoverIsReportedOnChangeAndLeavingClearsBoth) {
    install();
    fake->events.clear();
    // Five messages give four events. The first move sets hovered, the second changes nothing and
    // is silent, the press adds pressed, the move to the right border clears only hovered, and
    // leaving clears pressed.
    fake->to_input(WindowMessage::NcMouseMove, HitTest::MaxButton);
    fake->to_input(WindowMessage::NcMouseMove, HitTest::MaxButton);
    fake->to_input(WindowMessage::NcLButtonDown, HitTest::MaxButton);
    fake->to_input(WindowMessage::NcMouseMove, HitTest::Right);
    fake->to_input(WindowMessage::NcMouseLeave, {});
    const std::vector<Json> expected = {control_state(true, false), control_state(true, true),
                                        control_state(false, true), control_state(false, false)};
    EXPECT_EQ(fake->events_named(kWindowControlStateEvent), expected);
    EXPECT_EQ(fake->leave_requests, 3);  // every move asks for the leave notice
}

// ---- the frame calculation ----

TEST_F(Titlebar, FrameCalculationTakesTheNativeFrameAway) {
    fake->monitor = MonitorInfo{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}};
    install();
    const Rect proposed{10, 10, 810, 610};
    // Returns the answer together with the rectangle, because the procedure reports the client
    // area by writing through the pointer. Each call starts from a new copy of the proposal, so an
    // earlier change cannot show up in a later check.
    auto calc = [&](std::uintptr_t wparam) {
        Rect rect = proposed;
        const auto answer = fake->deliver(
            kMain, {.id = WindowMessage::NcCalcSize, .wparam = wparam, .proposed = &rect});
        return std::pair{answer, rect};
    };
    // Normal window: the client area is the whole window.
    EXPECT_EQ(calc(1), std::pair(std::intptr_t{0}, proposed));
    // Without the request for a client rectangle, and full screen: the default.
    EXPECT_EQ(calc(0), std::pair(kDefaultAnswer, proposed));
    // The thick frame alone has no caption bit, which counts as full screen. The frame is then
    // left to the default handling even when the client rectangle is asked for.
    fake->main_style = window_style::ThickFrame;
    EXPECT_EQ(calc(1), std::pair(kDefaultAnswer, proposed));
    // One caption bit is enough to count as framed.
    fake->main_style = window_style::Border | window_style::ThickFrame;
    // Maximised, the proposal is replaced by the monitor's work area, 40 pixels short of the
    // monitor's bottom here.
    fake->zoomed = true;
    EXPECT_EQ(calc(1), std::pair(std::intptr_t{0}, Rect{0, 0, 1920, 1040}));
    // A monitor that cannot be read leaves the rectangle alone.
    fake->monitor.reset();
    EXPECT_EQ(calc(1), std::pair(std::intptr_t{0}, proposed));
}

TEST_F(Titlebar, MaximisedWindowLeavesAnAutoHidingTaskbarOnePixel) {
    const Rect screen{0, 0, 1920, 1080};
    // Its origin is not 0, 0 and its top is negative, so the pixel must be taken from the
    // monitor's own edge: -200 becomes -199.
    const Rect second{1920, -200, 3840, 880};
    struct Case {
        Rect monitor;
        Rect work;
        std::set<ScreenEdge> auto_hide;
        Rect expected;
    };
    // A pixel is given up only where the work area reaches the monitor's edge. With the work area
    // ending at 1080 an auto-hiding bottom bar gives 1079, but at 1040 the edge is already free
    // and stays. Windows cannot slide a hidden taskbar in over a window that covers its edge
    // completely.
    const Case cases[] = {
        // A taskbar that stays: exactly the work area.
        {screen, {0, 0, 1920, 1040}, {}, {0, 0, 1920, 1040}},
        {screen, screen, {ScreenEdge::Bottom}, {0, 0, 1920, 1079}},
        {screen, screen, {ScreenEdge::Left}, {1, 0, 1920, 1080}},
        {screen, screen, {ScreenEdge::Top}, {0, 1, 1920, 1080}},
        {screen, screen, {ScreenEdge::Right}, {0, 0, 1919, 1080}},
        {screen, screen, {ScreenEdge::Left, ScreenEdge::Bottom}, {1, 0, 1920, 1079}},
        // An auto-hiding bar where a fixed one already shrinks the work area.
        {screen, {0, 0, 1920, 1040}, {ScreenEdge::Bottom}, {0, 0, 1920, 1040}},
        {second, {1920, -200, 3840, 880}, {ScreenEdge::Top}, {1920, -199, 3840, 880}},
    };
    fake->zoomed = true;
    install();
    for (const auto& c : cases) {
        fake->monitor = MonitorInfo{c.monitor, c.work};
        fake->auto_hide_edges = c.auto_hide;
        // Windows proposes a maximised window slightly larger than its monitor, so that the sizing
        // frame hangs over. The expected results lie inside the monitor, so none of this overhang
        // may survive.
        Rect rect{c.monitor.left - 8, c.monitor.top - 8, c.monitor.right + 8, c.monitor.bottom + 8};
        EXPECT_EQ(fake->deliver(kMain,
                                {.id = WindowMessage::NcCalcSize, .wparam = 1, .proposed = &rect}),
                  0);
        EXPECT_EQ(rect, c.expected) << c.expected.left << " " << c.expected.top << " "
                                    << c.expected.right << " " << c.expected.bottom;
    }
}

// ---- the input window and its region ----

TEST_F(Titlebar, RegionIsTheButtonAreaAndTheRingWhileNotMaximised) {
    install();
    // The input window covers the whole client area, and its region limits where it takes the
    // mouse. Outside the region, clicks reach the page below.
    ASSERT_TRUE(fake->input_region);
    EXPECT_EQ(fake->regions_given, 1);
    EXPECT_EQ(fake->live_regions(), 0U);  // the pieces were deleted
    EXPECT_EQ(fake->input_placement, (Rect{0, 0, 1000, 700}));
    EXPECT_EQ(fake->input_placement_flags, window_pos::ShowWindow | window_pos::NoActivate);

    struct Point {
        int x, y;
        bool inside;
    };
    // The ring is the outer rectangle without 6, 6, 994, 694, so (5, 350) is in while (6, 6) and
    // (993, 693) are out. The button area adds x from 908 to 953 and y from 0 to 43.
    const Point normal[] = {
        {0, 0, true},     {999, 699, true},  {5, 350, true},    {994, 350, true},
        {500, 5, true},   {500, 694, true},  {908, 6, true},    {953, 43, true},
        {6, 6, false},    {500, 350, false}, {907, 10, false},  {954, 10, false},
        {908, 44, false}, {993, 693, false}, {1000, 10, false}, {-1, 10, false},
    };
    for (const auto& p : normal) {
        EXPECT_EQ((*fake->input_region)(p.x, p.y), p.inside) << p.x << ", " << p.y;
    }

    fake->zoomed = true;
    fake->client = Rect{0, 0, 1920, 1040};
    fake->main_dpi = 144;
    // The changed fields have no effect until a message starts a refresh, which reads the state,
    // size and DPI anew.
    fake->deliver(kMain, {.id = WindowMessage::DpiChanged});
    EXPECT_EQ(fake->regions_given, 2);
    EXPECT_EQ(fake->input_placement, (Rect{0, 0, 1920, 1040}));
    // At 144 DPI the button area starts at 1920 - 138 = 1782, ends before 1920 - 69 = 1851 and is
    // 66 high. The ring is gone, so both corners are outside.
    const Point maximised[] = {
        {1782, 0, true},  {1850, 65, true},   {1781, 0, false},
        {1851, 0, false}, {1782, 66, false},  {0, 0, false},
        {1919, 1039, false},
    };
    for (const auto& p : maximised) {
        EXPECT_EQ((*fake->input_region)(p.x, p.y), p.inside) << p.x << ", " << p.y;
    }
}

TEST_F(Titlebar, RegionThatCannotBeMadeIsDroppedWholeAndTheMetricsStillGo) {
    struct Case {
        const char* name;
        int region_creation = 0;
        int combination = 0;
        bool set_region = false;
    };
    // The numbers follow the order in which the region is built: button area, outer rectangle,
    // inner rectangle, then the difference and the union. Building it in another order would make
    // a case fail a different step than its name says.
    const Case cases[] = {
        {"button area", 1},     {"outer rectangle", 2}, {"inner rectangle", 3},
        {"difference", 0, 1},   {"union", 0, 2},        {"handing it over", 0, 0, true},
    };
    for (const auto& c : cases) {
        auto fake_window = std::make_shared<FakeWindow>();
        FakeWindow& window = *fake_window;
        window.fail_region_creation = c.region_creation;
        window.fail_combination = c.combination;
        window.fail_set_region = c.set_region;
        install_titlebar_input(fake_window, kMain);
        EXPECT_TRUE(titlebar_installed()) << c.name;
        EXPECT_FALSE(window.input_region) << c.name;
        EXPECT_EQ(window.live_regions(), 0U) << c.name;
        // Without its region the input window would cover the page and take every click, so it is
        // not placed or shown at all.
        EXPECT_FALSE(window.input_placement) << c.name;
        EXPECT_EQ(window.events_named(kTitlebarMetricsEvent).size(), 1U) << c.name;
        window.destroy(kMain);
        EXPECT_EQ(fake_window.use_count(), 1) << c.name;
    }
}

TEST_F(Titlebar, FullScreenAndFixedWindowsHideTheInputWindow) {
    fake->main_style = window_style::ThickFrame;  // full screen: no caption bits
    // The style is set first, so the refresh within the installation already sees a full-screen
    // window.
    install();
    EXPECT_TRUE(fake->input_hidden);
    EXPECT_FALSE(fake->input_region);
    auto metrics = fake->events_named(kTitlebarMetricsEvent);
    ASSERT_EQ(metrics.size(), 1U);
    EXPECT_EQ(metrics[0]["fullscreen"], true);
    // In full screen the page keeps no room for window controls.
    EXPECT_EQ(metrics[0]["controlsInset"], 0.0);

    // Leaving full screen brings the input window back.
    fake->main_style = kNormalStyle;
    fake->deliver(kMain, {.id = WindowMessage::StyleChanged});
    EXPECT_FALSE(fake->input_hidden);
    EXPECT_TRUE(fake->input_region);
    metrics = fake->events_named(kTitlebarMetricsEvent);
    ASSERT_EQ(metrics.size(), 2U);
    EXPECT_EQ(metrics[1]["fullscreen"], false);
    // 138 is three times 46, the width of the button area at 96 DPI.
    EXPECT_EQ(metrics[1]["controlsInset"], 138.0);

    // A window that cannot be resized.
    fake->main_style = window_style::Caption;
    // The input window is hidden for another reason this time: the caption is there, so this is
    // not full screen, but nothing can be resized or maximised.
    fake->deliver(kMain, {.id = WindowMessage::StyleChanged});
    EXPECT_TRUE(fake->input_hidden);
    EXPECT_EQ(fake->events_named(kTitlebarMetricsEvent).back()["resizable"], false);
}

TEST_F(Titlebar, RefreshRunsOnSizeActivationStyleAndDpiAndAnswersTheDefault) {
    install();
    const WindowMessage refreshing[] = {WindowMessage::Size, WindowMessage::Activate,
                                        WindowMessage::StyleChanged, WindowMessage::DpiChanged};
    for (const auto id : refreshing) {
        const auto before = fake->events.size();
        // The refresh is an addition to the normal handling. The window still gets the default
        // treatment of its own size, activation, style and DPI messages.
        EXPECT_EQ(fake->deliver(kMain, {.id = id}), kDefaultAnswer);
        EXPECT_EQ(fake->events.size(), before + 1) << static_cast<unsigned>(id);
    }
    const auto before = fake->events.size();
    // On the main window these two are left alone and start no refresh. Only the input window's
    // procedure answers them itself.
    EXPECT_EQ(fake->deliver(kMain, {.id = WindowMessage::NcHitTest}), kDefaultAnswer);
    EXPECT_EQ(fake->deliver(kMain, {.id = WindowMessage::SetCursor}), kDefaultAnswer);
    EXPECT_EQ(fake->events.size(), before);
}

TEST_F(Titlebar, SizeMessageDuringARefreshDoesNothingMore) {
    install();
    const int regions = fake->regions_given;
    const auto metrics = fake->events_named(kTitlebarMetricsEvent).size();
    int nested = 0;
    // Placing a window makes Windows send it messages before the call returns, so a size message
    // can arrive in the middle of a refresh. The nested one must still get its default answer.
    fake->while_placing_input = [&] {
        ++nested;
        EXPECT_EQ(fake->deliver(kMain, {.id = WindowMessage::Size}), kDefaultAnswer);
    };
    fake->deliver(kMain, {.id = WindowMessage::Size});
    // A nested refresh would place the input window again, run this hook again and raise the
    // count, so 1 shows that the inner message stopped short. The outer refresh then adds exactly
    // one region and one metrics event.
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(fake->regions_given, regions + 1);
    EXPECT_EQ(fake->events_named(kTitlebarMetricsEvent).size(), metrics + 1);
}

// ---- installation and tear-down ----

TEST_F(Titlebar, InstallationFramesTheWindowAnewAndSendsTheFirstMetrics) {
    install();
    EXPECT_TRUE(titlebar_installed());
    EXPECT_EQ(fake->subclasses, (std::map<NativeWindow, Subclass>{{kMain, Subclass::Main},
                                                                  {kInput, Subclass::Input}}));
    EXPECT_TRUE(fake->frame_rendering_disabled);
    // FrameChanged makes Windows ask for the client area again, which is when the native frame
    // goes. The other flags keep the window's size, position, order and activation as they were.
    EXPECT_EQ(fake->main_frame_flags, window_pos::NoSize | window_pos::NoMove |
                                          window_pos::NoZOrder | window_pos::NoActivate |
                                          window_pos::FrameChanged);
    // A single event shows that framing the window anew did not start a second refresh.
    ASSERT_EQ(fake->events.size(), 1U);
    EXPECT_EQ(fake->events[0].first, kTitlebarMetricsEvent);
}

TEST_F(Titlebar, FailedInstallationLeavesTheWindowAsItWas) {
    struct Case {
        const char* name;
        bool create_input = false;
        std::optional<Subclass> subclass;
    };
    // Each row stops the installation at a different step, so a different amount has to be undone:
    // nothing, the input window, or the input window and the main subclass.
    const Case cases[] = {
        {"input window", true, std::nullopt},
        {"main subclass", false, Subclass::Main},
        {"input subclass", false, Subclass::Input},
    };
    for (const auto& c : cases) {
        auto fake_window = std::make_shared<FakeWindow>();
        // A weak pointer can still be asked after the last owner is gone. The reference below must
        // not be used once fake_window has been reset.
        const std::weak_ptr<FakeWindow> alive = fake_window;
        FakeWindow& window = *fake_window;
        window.fail_create_input = c.create_input;
        window.fail_subclass = c.subclass;
        install_titlebar_input(fake_window, kMain);
        EXPECT_FALSE(titlebar_installed()) << c.name;
        EXPECT_TRUE(window.subclasses.empty()) << c.name;
        EXPECT_FALSE(window.input_exists) << c.name;
        // The frame is left untouched until both subclasses are in place, so a failed installation
        // has nothing to restore there.
        EXPECT_FALSE(window.frame_rendering_disabled) << c.name;
        EXPECT_FALSE(window.main_frame_flags) << c.name;
        EXPECT_TRUE(window.events.empty()) << c.name;
        // The rollback removes only what had been set, not a subclass whose setting was refused.
        EXPECT_EQ(window.stray_subclass_removals, 0) << c.name;
        fake_window.reset();
        EXPECT_TRUE(alive.expired()) << c.name;  // nothing kept the window object
    }
}

TEST_F(Titlebar, InputWindowDestroyedFirstThenTheMainWindow) {
    install();
    fake->destroy(kInput);
    EXPECT_FALSE(fake->subclasses.contains(kInput));
    // The record belongs to the main window, so losing the input window alone does not end the
    // installation.
    EXPECT_TRUE(titlebar_installed());

    // The main window's subclass carries on without it: no region, no hiding.
    const int regions = fake->regions_given;
    fake->main_style = window_style::ThickFrame;
    fake->deliver(kMain, {.id = WindowMessage::Size});
    EXPECT_EQ(fake->regions_given, regions);
    EXPECT_FALSE(fake->input_hidden);
    EXPECT_EQ(fake->events_named(kTitlebarMetricsEvent).back()["fullscreen"], true);

    const auto events = fake->events.size();
    EXPECT_EQ(fake->deliver(kMain, {.id = WindowMessage::NcDestroy}), kDefaultAnswer);
    EXPECT_TRUE(fake->subclasses.empty());
    // The input window's subclass went with its own NcDestroy, and the main window's tear-down
    // must not try to remove it a second time.
    EXPECT_EQ(fake->stray_subclass_removals, 0);
    EXPECT_FALSE(titlebar_installed());
    // Tear-down itself emits nothing, neither metrics nor a cleared control state.
    EXPECT_EQ(fake->events.size(), events);
}

TEST_F(Titlebar, MainWindowDestroyedTakesBothSubclassesAndStopsTheEvents) {
    install();
    fake->destroy(kMain);
    EXPECT_TRUE(fake->subclasses.empty());
    EXPECT_EQ(fake->stray_subclass_removals, 0);
    EXPECT_FALSE(titlebar_installed());

    const auto events = fake->events.size();
    // The input window has no subclass any more, so late mouse messages take the default path and
    // cannot reach the released record.
    EXPECT_EQ(fake->to_input(WindowMessage::NcLButtonDown, HitTest::MaxButton), kDefaultAnswer);
    EXPECT_EQ(fake->to_input(WindowMessage::NcLButtonUp, HitTest::MaxButton), kDefaultAnswer);
    EXPECT_EQ(fake->events.size(), events);
    EXPECT_TRUE(fake->posted.empty());
}

TEST_F(Titlebar, MainWindowDestroyedInsideAProcedureCall) {
    install();
    fake->events.clear();
    // The default handling of the activation destroys the window; the
    // refresh that follows finds the record still there, and inactive.
    fake->while_defaulting = [&] { fake->destroy(kMain); };
    // The destruction runs nested in this call, so the record has to outlive it until the outer
    // procedure returns. TearDown then checks that the reference was released after all.
    EXPECT_EQ(fake->deliver(kMain, {.id = WindowMessage::Activate}), kDefaultAnswer);
    EXPECT_TRUE(fake->subclasses.empty());
    EXPECT_TRUE(fake->events.empty());
}

TEST(TitlebarInputClass, ErasesNothingAndLeavesTheRestToTheDefault) {
    FakeWindow window;
    // Answering 1 tells Windows that the background is done, so nothing is painted over the page.
    // Hit tests are the subclass procedure's work, and the class procedure passes them on.
    EXPECT_EQ(titlebar_input_class_proc(window, kInput, {.id = WindowMessage::EraseBackground}), 1);
    EXPECT_EQ(titlebar_input_class_proc(window, kInput, {.id = WindowMessage::NcHitTest}),
              kDefaultAnswer);
}

// ---- the metrics record and the command's answer ----

TEST(TitlebarMetrics, RecordReadsTheWindowNow) {
    FakeWindow window;
    const Json normal = build_titlebar_metrics(window, kMain);
    EXPECT_EQ(normal, (Json{{"overlay", true},
                            {"customControls", true},
                            {"height", 44.0},
                            {"fullscreen", false},
                            {"maximized", false},
                            {"resizable", true},
                            {"nativeResize", true},
                            {"controlsInset", 138.0}}));
    // The comparison above treats 44 and 44.0 as equal, so the number type needs checks of its
    // own, and so does the text the page receives.
    EXPECT_TRUE(normal["height"].is_number_float());
    EXPECT_TRUE(normal["controlsInset"].is_number_float());
    EXPECT_NE(normal.dump().find(R"("height":44.0)"), std::string::npos);

    struct Case {
        std::uint32_t style;
        bool zoomed;
        bool fullscreen, resizable;
        double inset;
    };
    // The inset depends on full screen alone: a fixed window with a single caption bit keeps 138,
    // while a window without caption bits gets 0 whatever its frame. Resizable follows the thick
    // frame, in full screen too.
    const Case cases[] = {
        {kNormalStyle, true, false, true, 138.0},
        {window_style::ThickFrame, false, true, true, 0.0},
        {0, false, true, false, 0.0},
        {window_style::Border, false, false, false, 138.0},
        {window_style::DialogFrame | window_style::ThickFrame, false, false, true, 138.0},
    };
    for (const auto& c : cases) {
        window.main_style = c.style;
        window.zoomed = c.zoomed;
        const Json record = build_titlebar_metrics(window, kMain);
        EXPECT_EQ(record["fullscreen"], c.fullscreen) << c.style;
        EXPECT_EQ(record["maximized"], c.zoomed) << c.style;
        EXPECT_EQ(record["resizable"], c.resizable) << c.style;
        EXPECT_TRUE(record["controlsInset"].is_number_float());
        EXPECT_EQ(record["controlsInset"], c.inset) << c.style;
        EXPECT_EQ(record["height"], 44.0);  // page pixels, whatever the DPI
    }
}

TEST_F(Titlebar, CommandAnswersTheRecordOnlyForTheInstalledMainWindow) {
    const Json off = Json{{"overlay", false}};
    const NativeTitlebarTarget target{fake, kMain};
    // The target is valid here, but the record is answered only once the title bar is installed on
    // it.
    EXPECT_EQ(titlebar_metrics_for("main", target), off);  // not installed yet

    install();
    EXPECT_EQ(titlebar_metrics_for("main", target), build_titlebar_metrics(*fake, kMain));
    EXPECT_EQ(titlebar_metrics_for("browser", target), off);
    // A handle that could not be read gives the same plain answer as a window without the title
    // bar, not an error.
    EXPECT_EQ(titlebar_metrics_for("main", fail("no handle")), off);

    fake->destroy(kMain);
    // Destroying the main window ends the installation, so the answer falls back although the
    // target still names the same handle.
    EXPECT_EQ(titlebar_metrics_for("main", target), off);
}

TEST(TitlebarOnLinux, NoWindowHasANativeSideSoItIsNeverInstalled) {
    // The label is the main window's, so the missing target comes from the platform and not from
    // the name.
    EXPECT_FALSE(native_titlebar_target(fw::Window(nullptr, "main")));
}

}  // namespace
}  // namespace corvane::shell
