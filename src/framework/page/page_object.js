// The global page object, window.__CORVANE_SHELL__: how a page calls the
// program's commands, hears its events, reaches its window and uses the
// plug-in APIs.
//
// The backend injects this file into the top frame of every page, at
// document start, as the function below called with the page's settings:
//   key      the web view's call key; the backend refuses a call without it,
//            and it lives only in this closure, out of reach of the page's
//            frames (which do not get this script at all)
//   label    the label of the page's window
//   plugins  the plug-in APIs to attach: "deep-link", "notification", "updater"
//   channel  the name of the program's channel function, which the engine
//            puts on the top frame's global object before any script runs:
//            channel(text, answered) passes the call's text to the program
//            and its answer's text to `answered` (nothing when none came)
(function (settings) {
  "use strict";

  var channel = window[settings.channel];
  if (typeof channel !== "function") return;
  // Out of the page's reach: only this closure calls the program.
  delete window[settings.channel];

  // Taken now, before any page script runs, so that a page that replaces
  // them never sees the key go by.
  var NativePromise = Promise;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var createObject = Object.create;
  var key = settings.key;
  var label = settings.label;

  function ignore() {}

  function post(message) {
    return new NativePromise(function (resolve, reject) {
      channel(message, function (text) {
        if (typeof text === "string") resolve(text);
        else reject("the program did not answer");
      });
    });
  }

  // Resolves with the command's answer; rejects with its error (for the
  // framework's own errors, a string).
  function invoke(command, args) {
    var message;
    try {
      // No prototype: a toJSON that the page puts on Object.prototype would
      // otherwise be called with this object, key and all.
      var envelope = createObject(null);
      envelope.key = key;
      envelope.command = String(command);
      envelope.args = args === undefined ? {} : args;
      message = stringify(envelope);
    } catch (error) {
      return Promise.reject(String(error));
    }
    return post(message).then(function (text) {
      var answer = parse(text);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  }

  // ---- events ----

  var listeners = new Map(); // event id -> { event, handler }
  var nextHandler = 1;

  // Resolves with the function that ends the listening.
  function listen(event, handler) {
    var name = String(event);
    var listening = invoke("plugin:event|listen", { event: name, handler: nextHandler++ });
    return listening.then(function (id) {
      listeners.set(id, { event: name, handler: handler });
      return function unlisten() {
        if (!listeners.delete(id)) return Promise.resolve();
        return invoke("plugin:event|unlisten", { event: name, eventId: id }).then(ignore, ignore);
      };
    });
  }

  // Called by the backend with { event, payload }.
  function deliverEvent(message) {
    Array.from(listeners).forEach(function (entry) {
      var id = entry[0], listener = entry[1];
      if (listener.event !== message.event || listeners.get(id) !== listener) return;
      try {
        listener.handler({ event: message.event, id: id, payload: message.payload });
      } catch (error) {
        // One failing handler does not keep the event from the others.
        setTimeout(function () { throw error; });
      }
    });
  }

  // ---- the page's window ----

  function windowCommand(command, value) {
    var args = { label: label };
    if (value !== undefined) args.value = value;
    return invoke("plugin:window|" + command, args);
  }

  function getCurrentWindow() {
    return {
      label: label,
      minimize: function () { return windowCommand("minimize"); },
      toggleMaximize: function () { return windowCommand("toggle_maximize"); },
      close: function () { return windowCommand("close"); },
      startDragging: function () { return windowCommand("start_dragging"); },
      startResizeDragging: function (direction) {
        return windowCommand("start_resize_dragging", String(direction));
      }
    };
  }

  // An element marked with data-corvane-drag-region moves the window when
  // pressed with the primary button and toggles maximisation when double
  // clicked. Only the marked element itself counts, so that controls inside
  // a drag region keep their clicks.
  document.addEventListener("mousedown", function (event) {
    var target = event.target;
    if (event.button !== 0 || !target || typeof target.hasAttribute !== "function") return;
    if (!target.hasAttribute("data-corvane-drag-region")) return;
    if (event.detail === 1) {
      event.preventDefault();
      windowCommand("start_dragging").then(ignore, ignore);
    } else if (event.detail === 2) {
      event.preventDefault();
      windowCommand("internal_toggle_maximize").then(ignore, ignore);
    }
  });

  // ---- plug-in APIs ----

  var plugins = {
    "deep-link": ["deepLink", function () {
      return {
        getCurrent: function () { return invoke("plugin:deep-link|get_current"); },
        onOpenUrl: function (handler) {
          return listen("deep-link://new-url", function (event) { handler(event.payload); });
        }
      };
    }],
    notification: ["notification", function () {
      return {
        isPermissionGranted: function () {
          return invoke("plugin:notification|is_permission_granted");
        },
        requestPermission: function () {
          return invoke("plugin:notification|request_permission");
        },
        sendNotification: function (options) {
          var record = typeof options === "string" ? { title: options } : options;
          return invoke("plugin:notification|notify", { options: record });
        }
      };
    }],
    updater: ["updater", function () {
      return {
        check: function (options) { return invoke("plugin:updater|check", options || {}); }
      };
    }]
  };

  var shell = {
    core: { invoke: invoke },
    event: { listen: listen },
    window: { getCurrentWindow: getCurrentWindow },
    __deliverEvent: deliverEvent
  };
  settings.plugins.forEach(function (name) {
    var plugin = plugins[name];
    if (plugin) shell[plugin[0]] = plugin[1]();
  });
  Object.defineProperty(window, "__CORVANE_SHELL__", { value: shell, enumerable: false });
})
