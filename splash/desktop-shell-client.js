/*
 * Desktop shell client script: the page-side half of Corvane desktop's
 * window chrome.
 *
 * On every page the desktop shell shows it keeps the engine's native
 * context menu to places where the user edits or copies text, and on
 * Windows it turns the top of the page into the window's title bar: it
 * reads the title-bar metrics from the shell, reserves the title-bar height
 * and the room of the window buttons through style variables, draws the
 * minimise, maximise and close buttons, lets the pointer resize the window
 * from a 6-pixel border and tells the page (event "corvane-titlebar-change")
 * when these measures change.
 *
 * One file, two ways of loading it:
 *   - as a classic page script (the splash page's script element): it
 *     installs the guard when the user agent carries "CorvaneDesktop", then
 *     the title bar, which decides for itself whether it applies;
 *   - as a CommonJS module (where a `module` object with `exports` exists,
 *     e.g. require() in Node.js, or an ES import of it through Node's
 *     CommonJS interop): it runs nothing and exports its four functions.
 * An ES `export` statement would be a syntax error in a classic script, so
 * the file stays a classic script and picks its role at run time.
 *
 * desktopShellScript() glues the source texts of the three installers and
 * the two start-up statements into one script for embedding into other
 * pages. Each installer is therefore self-contained: it may use nothing
 * from this file outside its own body, and only the page's own globals.
 */
(function () {
  "use strict";

  function installDesktopContextMenuGuard(doc) {
    "use strict";
    var TEXT_INPUT_TYPES = ["", "text", "search", "email", "url", "tel", "password", "number"];
    var CONTROLS = [
      "a[href]", "area[href]", "button", "select", "summary", "label",
      "[role=\"button\"]", "[role=\"link\"]", "[role=\"tab\"]", "[role=\"menuitem\"]",
      "[role=\"menuitemradio\"]", "[role=\"menuitemcheckbox\"]", "[role=\"option\"]",
      "[role=\"switch\"]", "[role=\"checkbox\"]", "[role=\"radio\"]", "[role=\"slider\"]",
      "[role=\"treeitem\"]"
    ].join(",");
    var press = null;

    function elementOf(node) {
      if (!node) return null;
      if (node.nodeType === 1) return node;
      return node.parentElement || null;
    }

    function getSelection() {
      try {
        var view = doc.defaultView;
        return view && typeof view.getSelection === "function" ? view.getSelection() : doc.getSelection();
      } catch (error) {
        return null;
      }
    }

    // The user's own selection, as a copy of its first range, or null.
    function userSelection() {
      var selection = getSelection();
      if (!selection || selection.isCollapsed || selection.rangeCount < 1) return null;
      if (String(selection.toString()).trim() === "") return null;
      return selection.getRangeAt(0).cloneRange();
    }

    function editsText(element) {
      var field = element && element.closest("input, textarea, [contenteditable]");
      if (!field) return false;
      var tag = field.localName;
      if (tag === "textarea") return true;
      if (tag === "input") {
        var type = (field.getAttribute("type") || "").toLowerCase();
        return TEXT_INPUT_TYPES.indexOf(type) >= 0;
      }
      return field.isContentEditable === true;
    }

    doc.addEventListener("mousedown", function (event) {
      if (event.button === 2 || (event.button === 0 && event.ctrlKey)) {
        press = { selection: userSelection() };
      }
    }, true);

    doc.addEventListener("contextmenu", function (event) {
      var remembered = press;
      press = null;
      if (event.defaultPrevented) return;
      var target = elementOf(event.target);
      if (editsText(target)) return;
      // A menu opened from the keyboard has no press: judge the selection
      // as it is now.
      var selection = remembered ? remembered.selection : userSelection();
      if (remembered) {
        // Engines select the word under the pointer before this event;
        // put back what the user had selected.
        var current = getSelection();
        if (current) {
          current.removeAllRanges();
          if (selection) current.addRange(selection);
        }
      }
      if (selection && target && !target.closest(CONTROLS) && selection.intersectsNode(target)) return;
      event.preventDefault();
    });
  }

  function installDesktopWindowControls(doc, win) {
    "use strict";
    var SVG = "http://www.w3.org/2000/svg";
    var shell = win.__CORVANE_SHELL__;
    var fullscreen = false;
    var disposed = false;
    var release = null;
    var stack = [];
    var initialised = false;
    var host = null;

    function icon(shape, attributes) {
      var svg = doc.createElementNS(SVG, "svg");
      svg.setAttribute("viewBox", "0 0 10 10");
      svg.setAttribute("fill", "none");
      svg.setAttribute("stroke", "currentColor");
      svg.setAttribute("aria-hidden", "true");
      svg.setAttribute("focusable", "false");
      var part = doc.createElementNS(SVG, shape);
      Object.keys(attributes).forEach(function (name) { part.setAttribute(name, attributes[name]); });
      svg.appendChild(part);
      return svg;
    }

    function maximizeIcon(maximized) {
      return maximized
        ? icon("path", { d: "M3 .5h6.5V7M.5 3h6.5v6.5H.5z" })
        : icon("rect", { x: "0.5", y: "0.5", width: "9", height: "9" });
    }

    function windowOperation(name) {
      try {
        var current = shell.window.getCurrentWindow();
        var result = current[name]();
        if (result && typeof result.then === "function") result.then(undefined, function () {});
      } catch (error) {
        // The window operation is unavailable: nothing to do.
      }
    }

    function button(action, label, iconElement, operation) {
      var element = doc.createElement("button");
      element.type = "button";
      element.className = "desktop-window-control";
      element.setAttribute("data-window-control", action);
      element.setAttribute("aria-label", label);
      element.appendChild(iconElement);
      element.addEventListener("click", function () { windowOperation(operation); });
      return element;
    }

    var group = doc.createElement("div");
    group.className = "desktop-window-controls";
    group.setAttribute("role", "group");
    group.setAttribute("aria-label", "Window controls");
    group.setAttribute("popover", "manual");
    var maximizeButton = button("maximize", "Maximize", maximizeIcon(false), "toggleMaximize");
    group.appendChild(button("minimize", "Minimize", icon("path", { d: "M0 5h10" }), "minimize"));
    group.appendChild(maximizeButton);
    group.appendChild(button("close", "Close", icon("path", { d: "m1 1 8 8m0-8-8 8" }), "close"));

    function isModal(dialog) {
      try {
        return dialog.isConnected && dialog.open === true && dialog.matches(":modal");
      } catch (error) {
        return false;
      }
    }

    function showingAsPopover() {
      try {
        return group.matches(":popover-open");
      } catch (error) {
        return false;
      }
    }

    function toTop(dialog) {
      var index = stack.indexOf(dialog);
      if (index >= 0) stack.splice(index, 1);
      stack.push(dialog);
    }

    // Keep the buttons in the top-most modal dialog (or the body): an
    // element in the top layer outside the active modal dialog is inert.
    function chooseHost(records) {
      if (disposed) return;
      (records || []).forEach(function (record) {
        var target = record.target;
        if (record.type === "attributes" && record.attributeName === "open" &&
            target && target.localName === "dialog" && isModal(target)) {
          toTop(target);
        }
      });
      Array.prototype.forEach.call(doc.querySelectorAll("dialog"), function (dialog) {
        if (isModal(dialog) && stack.indexOf(dialog) < 0) stack.push(dialog);
      });
      for (var i = stack.length - 1; i >= 0; --i) {
        if (!isModal(stack[i])) stack.splice(i, 1);
      }
      if (!initialised) {
        initialised = true;
        var focused = doc.activeElement;
        for (var j = stack.length - 1; j >= 0; --j) {
          if (focused && stack[j].contains(focused)) {
            toTop(stack[j]);
            break;
          }
        }
      }
      var next = stack.length ? stack[stack.length - 1] : doc.body;
      if (!next) return;
      var changed = next !== host;
      if ((changed || fullscreen) && showingAsPopover()) {
        try { group.hidePopover(); } catch (error) { /* already hidden */ }
      }
      if (changed) {
        host = next;
        host.appendChild(group);
      }
      group.hidden = fullscreen;
      if (!fullscreen && !showingAsPopover() && typeof group.showPopover === "function") {
        try { group.showPopover(); } catch (error) { /* not in a state to show */ }
      }
    }

    var observer = null;
    if (typeof win.MutationObserver === "function" && doc.body) {
      observer = new win.MutationObserver(chooseHost);
      observer.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["open"] });
    }

    if (shell && shell.event && typeof shell.event.listen === "function") {
      Promise.resolve().then(function () {
        if (disposed) return undefined;
        return shell.event.listen("corvane://window-control-state", function (event) {
          var state = event && event.payload;
          if (disposed || !state || state.control !== "maximize") return;
          maximizeButton.classList.toggle("is-hovered", state.hovered === true);
          maximizeButton.classList.toggle("is-pressed", state.pressed === true);
        });
      }).then(function (unlisten) {
        if (typeof unlisten !== "function") return;
        if (disposed) {
          try { unlisten(); } catch (error) { /* already released */ }
        } else {
          release = unlisten;
        }
      }, function () {});
    }

    return {
      update: function (frame) {
        if (disposed) return;
        fullscreen = frame.fullscreen === true;
        maximizeButton.disabled = frame.resizable !== true;
        var maximized = frame.maximized === true;
        maximizeButton.setAttribute("aria-label", maximized ? "Restore down" : "Maximize");
        maximizeButton.replaceChild(maximizeIcon(maximized), maximizeButton.firstChild);
        chooseHost([]);
      },
      dispose: function () {
        disposed = true;
        if (observer) observer.disconnect();
        var unlisten = release;
        release = null;
        if (unlisten) {
          try { unlisten(); } catch (error) { /* already released */ }
        }
      }
    };
  }

  function installDesktopTitlebar(doc, win) {
    "use strict";
    var navigatorObject = win.navigator || {};
    var userAgent = String(navigatorObject.userAgent || "");
    var platform = String(navigatorObject.platform || "") || userAgent;
    var shell = win.__CORVANE_SHELL__;
    if (userAgent.indexOf("CorvaneDesktop") < 0 || platform.indexOf("Win") < 0) return;
    if (!shell || !shell.core || typeof shell.core.invoke !== "function") return;

    var BORDER = 6;
    var CURSORS = {
      North: "ns-resize", South: "ns-resize",
      East: "ew-resize", West: "ew-resize",
      NorthWest: "nwse-resize", SouthEast: "nwse-resize",
      NorthEast: "nesw-resize", SouthWest: "nesw-resize"
    };
    var STYLE = [
      "body.desktop-windows-overlay.ob{--ob-header-band:var(--app-titlebar-height)}",
      "body.desktop-windows-overlay .ob-header{padding-left:20px;padding-right:calc(var(--app-window-controls-inset-right) + 16px)}",
      "body.desktop-windows-overlay .ob-brand,body.desktop-windows-overlay .ob-header-end{flex-shrink:0}",
      "body.desktop-windows-overlay .ob-progress{position:static;transform:none;flex:1 1 auto;min-width:0;justify-content:center;gap:2px}",
      "body.desktop-windows-overlay .ob-dot.is-current{flex-shrink:0}",
      "body.desktop-windows-overlay .ob-brand,body.desktop-windows-overlay .export-mark,body.desktop-windows-overlay .export-header span{pointer-events:none;-webkit-user-select:none;user-select:none}",
      "body.desktop-windows-overlay .export-header{height:var(--app-titlebar-height);padding-left:24px;padding-right:calc(var(--app-window-controls-inset-right) + 16px)}",
      "body.desktop-windows-overlay.desktop-standalone{box-sizing:border-box;padding-top:var(--app-titlebar-height)}",
      ".desktop-page-titlebar{position:fixed;top:0;left:0;right:var(--app-window-controls-inset-right);height:var(--app-titlebar-height);z-index:50;-webkit-user-select:none;user-select:none}",
      ".desktop-window-controls{position:fixed;inset:0 0 auto auto;z-index:10001;display:flex;flex-direction:row;width:138px;height:44px;margin:0;padding:0;border:0;gap:0;box-shadow:none;overflow:visible;background:transparent;color:var(--ui-text-title,inherit);-webkit-user-select:none;user-select:none}",
      ".desktop-window-controls[hidden]{display:none}",
      ".desktop-window-controls::backdrop{background:transparent}",
      ".desktop-window-control{-webkit-appearance:none;appearance:none;box-sizing:border-box;display:grid;place-items:center;flex:0 0 46px;width:46px;height:44px;margin:0;padding:0;border:0;border-radius:0;box-shadow:none;background:transparent;color:inherit;cursor:default}",
      ".desktop-window-control svg{width:10px;height:10px;pointer-events:none}",
      ".desktop-window-control:not(:disabled):is(:hover,.is-hovered){background:var(--ui-surface-hover)}",
      ".desktop-window-control:not(:disabled):is(:active,.is-pressed){background:var(--ui-surface-active)}",
      ".desktop-window-control:disabled{opacity:.45}",
      ".desktop-window-control:focus-visible{outline:2px solid var(--ui-focus-accent,var(--ui-focus,currentColor));outline-offset:-3px}",
      "html[data-desktop-resize],html[data-desktop-resize] *,html[data-desktop-resize] dialog::backdrop{cursor:var(--app-window-resize-cursor)!important}"
    ].join("\n");

    var current = null;
    try {
      current = shell.window.getCurrentWindow();
    } catch (error) {
      current = null;
    }
    var disposed = false;
    var release = null;
    var refreshTimer = null;
    var signature = "";
    var frame = null;
    var direction = "";
    var controls = null;

    function directionAt(event) {
      if (disposed || !frame || !frame.resizable || frame.maximized || frame.fullscreen) return "";
      if (!current || typeof current.startResizeDragging !== "function") return "";
      var x = event.clientX, y = event.clientY;
      var width = win.innerWidth, height = win.innerHeight;
      if (!(x >= 0 && x < width && y >= 0 && y < height)) return "";
      var vertical = y < BORDER ? "North" : y >= height - BORDER ? "South" : "";
      var horizontal = x < BORDER ? "West" : x >= width - BORDER ? "East" : "";
      return vertical + horizontal;
    }

    function showCursor(next) {
      if (next === direction) return;
      direction = next;
      var root = doc.documentElement;
      if (!root) return;
      if (next) {
        root.setAttribute("data-desktop-resize", next);
        root.style.setProperty("--app-window-resize-cursor", CURSORS[next]);
      } else {
        root.removeAttribute("data-desktop-resize");
      }
    }

    function clearCursor() {
      showCursor("");
    }

    doc.addEventListener("pointermove", function (event) {
      showCursor(directionAt(event));
    }, true);

    doc.addEventListener("pointerleave", function (event) {
      if (event.target === doc || event.target === doc.documentElement) clearCursor();
    }, true);

    win.addEventListener("blur", clearCursor);

    doc.addEventListener("pointerdown", function (event) {
      if (event.button !== 0 || !event.isPrimary) return;
      var next = directionAt(event);
      if (!next) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      clearCursor();
      try {
        var result = current.startResizeDragging(next);
        if (result && typeof result.then === "function") result.then(undefined, function () {});
      } catch (error) {
        // The window cannot be resized from here.
      }
    }, true);

    function setVariables(element, height, inset) {
      if (!element) return;
      element.style.setProperty("--app-titlebar-height", height + "px");
      element.style.setProperty("--app-window-controls-inset-right", inset + "px");
    }

    function apply(record) {
      if (disposed || !record || typeof record !== "object" || record.overlay !== true) return;
      var height = Number(record.height);
      var inset = Number(record.controlsInset);
      if (!isFinite(height) || height < 24 || height > 128) return;
      if (!isFinite(inset) || inset < 0 || inset > 512) return;
      var next = {
        height: height,
        controlsInset: inset,
        fullscreen: record.fullscreen === true,
        maximized: record.maximized === true,
        resizable: record.resizable === true
      };
      var customControls = record.customControls === true;
      var nextSignature = [height, inset, next.fullscreen, next.maximized, next.resizable, customControls].join(":");
      if (nextSignature === signature) return;
      signature = nextSignature;
      frame = next;

      clearCursor();
      var body = doc.body;
      setVariables(doc.documentElement, height, inset);
      setVariables(body, height, inset);
      if (body) body.classList.add("desktop", "desktop-windows-overlay");

      if (!doc.getElementById("desktopStandaloneChrome")) {
        var style = doc.createElement("style");
        style.id = "desktopStandaloneChrome";
        style.textContent = STYLE;
        (doc.head || doc.documentElement).appendChild(style);
        if (body && !doc.querySelector(".sidebar-shell, .ob-header, .export-header")) {
          var strip = doc.createElement("div");
          strip.className = "desktop-page-titlebar";
          strip.setAttribute("data-corvane-drag-region", "");
          strip.setAttribute("aria-hidden", "true");
          body.insertBefore(strip, body.firstChild);
          body.classList.add("desktop-standalone");
        }
      }

      if (customControls) {
        if (!controls) controls = installDesktopWindowControls(doc, win);
        controls.update(frame);
      }

      var detail = {
        overlay: true,
        height: frame.height,
        controlsInset: frame.controlsInset,
        fullscreen: frame.fullscreen,
        maximized: frame.maximized,
        resizable: frame.resizable
      };
      win.dispatchEvent(new win.CustomEvent("corvane-titlebar-change", { detail: detail }));
    }

    function refresh() {
      if (disposed) return;
      try {
        Promise.resolve(shell.core.invoke("desktop_titlebar_metrics")).then(apply, function () {});
      } catch (error) {
        // The shell did not take the call: keep the page as it is.
      }
    }

    if (shell.event && typeof shell.event.listen === "function") {
      Promise.resolve().then(function () {
        if (disposed) return undefined;
        return shell.event.listen("corvane://titlebar-metrics", function (event) {
          apply(event && event.payload);
        });
      }).then(function (unlisten) {
        if (typeof unlisten !== "function") return;
        if (disposed) {
          try { unlisten(); } catch (error) { /* already released */ }
        } else {
          release = unlisten;
        }
      }, function () {});
    }

    win.addEventListener("resize", function () {
      if (refreshTimer !== null) win.clearTimeout(refreshTimer);
      refreshTimer = win.setTimeout(function () {
        refreshTimer = null;
        refresh();
      }, 100);
    });

    win.addEventListener("pageshow", function (event) {
      if (event.persisted) refresh();
    });

    win.addEventListener("pagehide", function (event) {
      if (refreshTimer !== null) win.clearTimeout(refreshTimer);
      refreshTimer = null;
      clearCursor();
      if (event.persisted) return;
      disposed = true;
      if (controls) controls.dispose();
      var unlisten = release;
      release = null;
      if (unlisten) {
        try { unlisten(); } catch (error) { /* already released */ }
      }
    });

    refresh();
  }

  var INSTALL_GUARD =
    "if (String(navigator.userAgent).indexOf(\"CorvaneDesktop\") >= 0) installDesktopContextMenuGuard(document);";
  var INSTALL_TITLEBAR = "installDesktopTitlebar(document, window);";

  function desktopShellScript() {
    return [
      String(installDesktopContextMenuGuard),
      String(installDesktopWindowControls),
      String(installDesktopTitlebar),
      INSTALL_GUARD,
      INSTALL_TITLEBAR
    ].join("\n");
  }

  if (typeof module === "object" && module !== null && module.exports) {
    module.exports = {
      desktopShellScript: desktopShellScript,
      installDesktopContextMenuGuard: installDesktopContextMenuGuard,
      installDesktopWindowControls: installDesktopWindowControls,
      installDesktopTitlebar: installDesktopTitlebar
    };
    return;
  }

  // The same two statements as INSTALL_GUARD and INSTALL_TITLEBAR.
  if (String(navigator.userAgent).indexOf("CorvaneDesktop") >= 0) installDesktopContextMenuGuard(document);
  installDesktopTitlebar(document, window);
})();
