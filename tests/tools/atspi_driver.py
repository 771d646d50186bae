#!/usr/bin/python3
"""Drives one running application through the AT-SPI accessibility tree, as a person with a
screen reader and a keyboard would: find a control by its role and name, press it, focus it,
type into it, read what the window shows.

Run with /usr/bin/python3 (Debian's python3-pyatspi). The application is the one whose process
id is given; the accessibility bus is the one of the D-Bus session in the environment.

Protocol: one JSON request per line on standard input, one JSON answer per line on standard
output, in order. Every request has "op"; most take "role" (the AT-SPI role name, such as
"push button" or "page tab") and "name" (the accessible name, exact), and "timeout" in seconds
(default 30) for the control to show up. Only controls that are showing count. Answers are
{"ok": true, ...} or {"ok": false, "error": "..."}.

  wait       role, name            until such a control shows
  gone       role, name            until none shows
  press      role, name            the control's "Press" action
  focus      role, name            the "SetFocus" action (else the component's focus grab)
  text       role, name            the control's text contents -> "text"
  names      role                  names of the showing controls of that role -> "names"
  type       text                  types the text with xdotool into the focused control
  key        keys (list)           presses keys with xdotool ("Tab", "Return", "ctrl+a")
  drag       role, name, to        a mouse drag across the control from its left edge to the
                                   fraction "to" (0 to 1) of its width, at its middle height
  close      title                 the window manager's close request (WM_DELETE_WINDOW) to
                                   the application's visible window of that title
  tree                             the showing tree, one "role: name" a line -> "tree"
  checked    role, name            until the showing control is checked

Typing and keys go to the application's visible window, which gets the X input focus first.
"""

import ctypes
import ctypes.util
import json
import re
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# libatspi's introspection marks the interface getters deprecated in favour of names that the
# 2.46 bindings do not all have yet.
warnings.simplefilter("ignore", DeprecationWarning)

POLL_SECONDS = 0.1
MAX_DEPTH = 60


class Failure(Exception):
    pass


class Driver:
    def __init__(self, pid):
        self.pid = pid
        self.app = None

    # --- the tree ------------------------------------------------------------------------

    def pump(self):
        # Lets libatspi apply the events it received (names and states change under us).
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)

    def application(self):
        if self.app is not None:
            try:
                if self.app.get_process_id() == self.pid:
                    return self.app
            except GLib.Error:
                pass
            self.app = None
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    # Every read asks the application: no stale copies while the UI changes.
                    app.set_cache_mask(Atspi.Cache.NONE)
                    self.app = app
                    return app
            except GLib.Error:
                continue
        return None

    @staticmethod
    def showing(node):
        states = node.get_state_set()
        return states.contains(Atspi.StateType.SHOWING) and states.contains(
            Atspi.StateType.VISIBLE)

    def walk(self):
        """Yields every showing node below the application (hidden subtrees left out)."""
        app = self.application()
        if app is None:
            return
        stack = [(app, 0)]
        while stack:
            node, depth = stack.pop()
            try:
                count = node.get_child_count()
            except GLib.Error:
                continue
            children = []
            for i in range(count):
                try:
                    child = node.get_child_at_index(i)
                    if child is None or not self.showing(child):
                        continue
                except GLib.Error:
                    continue
                children.append(child)
            for child in children:
                yield child, depth + 1
            if depth + 1 < MAX_DEPTH:
                stack.extend((child, depth + 1) for child in reversed(children))

    @staticmethod
    def describe(node):
        try:
            return "%s: %s" % (node.get_role_name(), node.get_name())
        except GLib.Error as e:
            return "(gone: %s)" % e

    def find_all(self, role, name=None):
        out = []
        for node, _ in self.walk():
            try:
                if node.get_role_name() != role:
                    continue
                if name is not None and node.get_name() != name:
                    continue
            except GLib.Error:
                continue
            out.append(node)
        return out

    def until(self, what, probe, timeout):
        deadline = time.monotonic() + timeout
        last_error = None
        while True:
            self.pump()
            try:
                result = probe()
            except GLib.Error as e:
                # The bus or the registry can still be starting under load: try again.
                result, last_error = None, e
            if result:
                return result
            if time.monotonic() >= deadline:
                detail = " (last error: %s)" % last_error if last_error else ""
                raise Failure("%s: not within %g s%s" % (what, timeout, detail))
            time.sleep(POLL_SECONDS)

    def find(self, request):
        role, name = request["role"], request["name"]
        timeout = float(request.get("timeout", 30))
        found = self.until('no showing %s "%s"' % (role, name),
                           lambda: self.find_all(role, name), timeout)
        return found[0]

    # --- actions -------------------------------------------------------------------------

    @staticmethod
    def do_action(node, wanted):
        action = node.get_action_iface()
        if action is None:
            return False
        for i in range(action.get_n_actions()):
            if action.get_action_name(i) == wanted:
                return action.do_action(i)
        return False

    @staticmethod
    def actions(node):
        action = node.get_action_iface()
        if action is None:
            return []
        return [action.get_action_name(i) for i in range(action.get_n_actions())]

    def xdotool(self, args, text=None):
        """Runs xdotool; `text` goes to its standard input (never its command line, where any
        process could read a typed password)."""
        feed = {"input": text} if text is not None else {"stdin": subprocess.DEVNULL}
        done = subprocess.run(["xdotool"] + args, capture_output=True, text=True, timeout=60,
                              **feed)
        if done.returncode != 0:
            raise Failure("xdotool %s: %s" % (args[0], done.stderr.strip() or "failed"))
        return done.stdout

    def window(self, title="Corvane"):
        """The application's visible top-level window of that title (X window id)."""
        def probe():
            done = subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--pid", str(self.pid), "--name",
                 "^%s$" % title], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                timeout=60)
            ids = done.stdout.split()
            return ids[0] if ids else None
        return int(self.until('no visible window "%s"' % title, probe, 30))

    def focus_window(self):
        self.xdotool(["windowfocus", "--sync", str(self.window())])

    def close_window(self, title):
        send_delete_window(self.window(title))

    def handle(self, request):
        op = request.get("op")
        if op == "wait":
            self.find(request)
            return {}
        if op == "gone":
            role, name = request["role"], request["name"]
            self.until('%s "%s" still showing' % (role, name),
                       lambda: not self.find_all(role, name),
                       float(request.get("timeout", 30)))
            return {}
        if op == "press":
            node = self.find(request)
            if not self.do_action(node, "Press"):
                raise Failure('%s "%s" has no Press action (actions: %s)' %
                              (request["role"], request["name"], self.actions(node)))
            return {}
        if op == "focus":
            node = self.find(request)
            if self.do_action(node, "SetFocus"):
                return {}
            component = node.get_component_iface()
            if component is None or not component.grab_focus():
                raise Failure('%s "%s" cannot take the focus (actions: %s)' %
                              (request["role"], request["name"], self.actions(node)))
            return {}
        if op == "text":
            node = self.find(request)
            text = node.get_text_iface()
            if text is None:
                raise Failure('%s "%s" has no text' % (request["role"], request["name"]))
            return {"text": text.get_text(0, text.get_character_count())}
        if op == "names":
            role = request["role"]
            return {"names": [n.get_name() for n in self.find_all(role)]}
        if op == "type":
            self.focus_window()
            self.xdotool(["type", "--delay", "30", "--file", "-"], text=request["text"])
            return {}
        if op == "key":
            self.focus_window()
            self.xdotool(["key", "--delay", "30"] + list(request["keys"]))
            return {}
        if op == "drag":
            node = self.find(request)
            box = node.get_extents(Atspi.CoordType.SCREEN)
            if box.width <= 0 or box.height <= 0:
                raise Failure('%s "%s" has no size on screen' % (request["role"], request["name"]))
            y = box.y + box.height // 2
            start = box.x + min(8, box.width // 2)
            end = box.x + int(box.width * float(request.get("to", 1.0))) - 1
            self.focus_window()
            args = ["mousemove", "--sync", str(start), str(y), "mousedown", "1"]
            for i in range(1, 11):
                args += ["mousemove", "--sync", str(start + (end - start) * i // 10), str(y)]
            self.xdotool(args + ["mouseup", "1"])
            return {}
        if op == "close":
            self.close_window(request.get("title", "Corvane"))
            return {}
        if op == "tree":
            lines = ["  " * (depth - 1) + self.describe(node) for node, depth in self.walk()]
            return {"tree": "\n".join(lines)}
        if op in MATCH_OPS:
            return MATCH_OPS[op](self, request)
        raise Failure("unknown op %r" % op)



class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def send_delete_window(window):
    """What a window manager's close button sends: the WM_DELETE_WINDOW protocol message."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11"))
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        raise Failure("cannot open the X display")
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
            raise Failure("the close request could not be sent")
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


# Controls whose name changes with what they show (a measured latency, a notice standing in
# for a label) are found by a pattern: "pattern" is a regular expression the whole name must
# match (Python syntax).
#
#   match      role, pattern         until such a control shows -> "name"
#   press_match  role, pattern       its "Press" action -> "name"
def find_match(driver, request):
    role, pattern = request["role"], re.compile(request["pattern"])
    timeout = float(request.get("timeout", 30))

    def probe():
        for node in driver.find_all(role):
            name = node.get_name()
            if pattern.fullmatch(name or ""):
                return node, name
        return None
    return driver.until('no showing %s matching "%s"' % (role, request["pattern"]), probe,
                        timeout)


def op_match(driver, request):
    return {"name": find_match(driver, request)[1]}


def op_press_match(driver, request):
    node, name = find_match(driver, request)
    if not driver.do_action(node, "Press"):
        raise Failure('%s "%s" has no Press action (actions: %s)' %
                      (request["role"], name, driver.actions(node)))
    return {"name": name}


# A check box, radio button or toggle in the checked state.
#
#   checked    role, name            until such a control shows checked
def op_checked(driver, request):
    role, name = request["role"], request["name"]

    def probe():
        return any(node.get_state_set().contains(Atspi.StateType.CHECKED)
                   for node in driver.find_all(role, name))
    driver.until('no checked %s "%s"' % (role, name), probe, float(request.get("timeout", 30)))
    return {}


MATCH_OPS = {"match": op_match, "press_match": op_press_match, "checked": op_checked}


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: atspi_driver.py PID\n")
        return 2
    Atspi.init()
    driver = Driver(int(sys.argv[1]))
    out = sys.stdout
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            request = json.loads(line)
            if not isinstance(request, dict):
                raise Failure("a request is a JSON object")
            answer = {"ok": True}
            answer.update(driver.handle(request))
        except Failure as e:
            answer = {"ok": False, "error": str(e)}
        except (GLib.Error, KeyError, ValueError, TypeError, subprocess.SubprocessError) as e:
            answer = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        out.write(json.dumps(answer, ensure_ascii=False) + "\n")
        out.flush()
    return 0


# --- ops added for the profile screens -------------------------------------------------------

def press_within(driver, request):
    """press_in: role, name, within_role, within: presses the control of that role and name
    inside the showing container (say, a dialog) of that role and name, when a control behind
    it carries the same name."""
    role, name = request["role"], request["name"]
    outer_role, outer = request["within_role"], request["within"]

    def probe():
        for container in driver.find_all(outer_role, outer):
            stack = [container]
            while stack:
                node = stack.pop()
                for i in range(node.get_child_count()):
                    child = node.get_child_at_index(i)
                    if child is None or not driver.showing(child):
                        continue
                    if child.get_role_name() == role and child.get_name() == name:
                        return child
                    stack.append(child)
        return None

    node = driver.until('no showing %s "%s" in %s "%s"' % (role, name, outer_role, outer), probe,
                        float(request.get("timeout", 30)))
    if not driver.do_action(node, "Press"):
        raise Failure('%s "%s" has no Press action (actions: %s)' %
                      (role, name, driver.actions(node)))
    return {}


def set_text(driver, request):
    """set_text: role, name, text: replaces the text of an editable control through its
    editable-text interface (Qt widgets such as a file dialog's name field take it; a Qt Quick
    TextInput does not, type into those)."""
    node = driver.find(request)
    editable = node.get_editable_text_iface()
    if editable is None or not editable.set_text_contents(request["text"]):
        raise Failure('%s "%s" does not take text' % (request["role"], request["name"]))
    return {}


EXTRA_OPS = {"press_in": press_within, "set_text": set_text}
_base_handle = Driver.handle


def _handle_with_extra_ops(self, request):
    extra = EXTRA_OPS.get(request.get("op"))
    return extra(self, request) if extra else _base_handle(self, request)


Driver.handle = _handle_with_extra_ops


if __name__ == "__main__":
    sys.exit(main())
