#pragma once
// What the program and its page extension (page_extension.cpp, loaded into
// the engine's web processes) say to each other. Each message carries one
// string; the program hears nothing else from a web process.
//
// The extension gives the top frame of each page two functions, in the
// page's own world and in the navigation watch's world. The program's part
// of the talk hands over no script values: the engine starts no script
// machine of its own in the program's process for it.

namespace corvane::fw::gtk::page_process {

// The extension's folder beside the program, and the folder's one file,
// which the engine loads (it would load any other library put there too).
inline constexpr char kExtensionFolder[] = "page-extension";
inline constexpr char kExtensionFile[] = "libcorvane-page.so";

// In the page's world: __corvaneChannel(text, answered). The page object
// takes it (and removes it from the page's global object) before any page
// script runs. The program's answer text reaches `answered`; nothing does
// when no answer came.
inline constexpr char kChannelFunction[] = "__corvaneChannel";
// The message that carries a page object's call (its JSON text); the reply
// carries the answer's text.
inline constexpr char kCallMessage[] = "corvane.call";

// The world of the navigation watch, and its function there:
// __corvaneNavigation(text), which tells the program and waits for nothing.
inline constexpr char kNavigationWorld[] = "corvane-navigation";
inline constexpr char kNavigationFunction[] = "__corvaneNavigation";
inline constexpr char kNavigationMessage[] = "corvane.navigation";

// From the program: a script for the top frame's document, in the page's
// world. The reply carries "" once it ran, or the reason it did not.
inline constexpr char kRunMessage[] = "corvane.run";

// From the program, around its answer to a navigation that neither the top
// frame, nor a person, nor the program asked for: the navigation's address
// before the answer, "" after it. Should the top frame begin to leave for
// that address in between, its request goes to kNowhere instead, so that
// the load fails before anything is asked of the address's server. The
// reply to "" comes once the answer was carried out, and carries whether
// the top frame began to leave (a boolean).
inline constexpr char kGuardMessage[] = "corvane.guard";
// On a port that the engine never connects to: a load of it fails at once.
inline constexpr char kNowhere[] = "http://127.0.0.1:1/";
// As the top frame begins to leave for the guarded navigation, the
// extension asks the engine to keep the page with this text as the
// `beforeunload` event's return value. The engine's question before leaving
// that may follow carries it, and is the program's to answer; its
// kStayedMessage then says the page stays: the top frame is not leaving
// after all.
inline constexpr char kStayMark[] = "corvane: the window stays";
inline constexpr char kStayedMessage[] = "corvane.stayed";

}  // namespace corvane::fw::gtk::page_process
