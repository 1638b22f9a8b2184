#!/usr/bin/python3
"""The accessibility tour: the real application under Xvfb with the AT-SPI
bridge on, used the way a screen reader user would.

It signs in against the sandbox and, several rounds over, opens everything
reachable from the home screen: each screen and dialog is opened, its whole
accessible tree read (names, roles, states, children), then left with Escape
or its close button. Meanwhile a second client listens to the application's
accessibility events and reads each event's object, as a screen reader does.

The application must stay up throughout; every window must be in the tree;
every interactive control must have a name; and each figure a screen shows
must be read with its meaning. It prints what it read per screen and ends
with "N passed, N failed".

Run it with /usr/bin/python3 (Debian's pyatspi lives there):
  accessibility_tour.py --bin build/dev/bin --assets assets [--rounds 3] [--keep]
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_session import Session, walk  # noqa: E402

EMAIL = "demo@vistaline.example"
PASSWORD = "demo-password"

# Roles a user acts on; each must carry a name.
INTERACTIVE = {
    "push button", "toggle button", "check box", "radio button", "combo box", "text", "password text",
    "entry", "spin button", "slider", "list item", "page tab", "menu item", "list", "table",
}
# Roles read as data rather than acted on (empty answers are legitimate).
CELLS = {"table cell", "column header", "row header"}
MAX_NODES = 6000


class TourFailure(Exception):
    pass


class Tour:
    def __init__(self, session, pyatspi):
        self.s = session
        self.at = pyatspi
        self.app = None
        self.passed = 0
        self.failed = 0
        self.failures = []

    # -- reading ---------------------------------------------------------

    def alive(self):
        if not self.s.app_alive():
            raise TourFailure("the application died (exit status %s)" % self.s.app.poll())

    def find_app(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.alive()
            desktop = self.at.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                try:
                    child = desktop.getChildAtIndex(i)
                    if child is not None and child.name == "Vistaline Photo QA":
                        self.app = child
                        return child
                except Exception:
                    pass
            time.sleep(0.2)
        raise TourFailure("the application never appeared on the accessibility bus")

    def windows(self):
        result = []
        for i in range(self.app.childCount):
            child = self.app.getChildAtIndex(i)
            if child is not None:
                result.append(child)
        return result

    def states(self, acc):
        return {self.at.stateToString(s) for s in acc.getState().getStates()}

    def read(self, root):
        """Reads a whole subtree as a screen reader's review mode does.
        Returns (nodes, interactive, unnamed, texts)."""
        nodes = interactive = 0
        unnamed = []
        texts = []
        stack = [(root, None)]
        while stack and nodes < MAX_NODES:
            acc, parent_role = stack.pop()
            try:
                name = acc.name or ""
                role = acc.getRoleName()
                states = self.states(acc)
                description = acc.description or ""
                count = acc.childCount
                children = [acc.getChildAtIndex(i) for i in range(count)]
            except Exception:
                # The object went away between two questions; a real client
                # moves on just the same.
                continue
            nodes += 1
            texts.append(name)
            if role in INTERACTIVE and "showing" in states and parent_role != "combo box":
                interactive += 1
                if not name.strip() and not description.strip():
                    unnamed.append("%s under %s" % (role, parent_role))
            elif role in CELLS:
                interactive += 1
            for child in reversed(children):
                if child is not None:
                    stack.append((child, role))
        return nodes, interactive, unnamed, texts

    def check_screen(self, label, root=None, figures=()):
        """Reads every window and checks names and figures."""
        self.alive()
        nodes = interactive = 0
        unnamed = []
        texts = []
        for window in ([root] if root is not None else self.windows()):
            n, i, u, t = self.read(window)
            nodes += n
            interactive += i
            unnamed += u
            texts += t
        self.alive()
        print("  %-34s read %5d objects, %4d interactive" % (label, nodes, interactive), flush=True)
        self.expect(not unnamed, "%s: controls without a name: %s" % (label, "; ".join(sorted(set(unnamed)))))
        for pattern in figures:
            self.expect(any(re.fullmatch(pattern, t) for t in texts),
                        "%s: no object reads %r" % (label, pattern))
        return texts

    def expect(self, condition, message):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            self.failures.append(message)
            print("  FAILED: " + message, flush=True)

    def find(self, root, role=None, name=None, showing=True, pattern=None):
        for acc in walk(root, MAX_NODES):
            try:
                if ((role is None or acc.getRoleName() == role)
                        and (name is None or acc.name == name)
                        and (pattern is None or re.fullmatch(pattern, acc.name or ""))
                        and (not showing or "showing" in self.states(acc))):
                    return acc
            except Exception:
                continue
        return None

    def wait_for(self, what, find, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.alive()
            found = find()
            if found is not None:
                return found
            time.sleep(0.1)
        raise TourFailure("waited in vain for " + what)

    def wait_control(self, role, name, root=None, timeout=30, pattern=None):
        return self.wait_for("%s %r" % (role, name or pattern),
                             lambda: self.find(root or self.app, role, name, pattern=pattern), timeout)

    def dialog(self, title=None, timeout=30):
        def top_dialog():
            for window in self.windows():
                try:
                    if window.getRoleName() in ("dialog", "alert") and (title is None or window.name == title):
                        return window
                except Exception:
                    pass
            return None
        return self.wait_for("the dialog %r" % title, top_dialog, timeout)

    def no_dialog(self, timeout=30):
        def gone():
            for window in self.windows():
                try:
                    if window.getRoleName() in ("dialog", "alert"):
                        return None
                except Exception:
                    pass
            return True
        self.wait_for("the dialogs to close", gone, timeout)

    def show_what_is_shown(self):
        """Prints the objects on screen and keeps a screenshot, for a failure."""
        if not self.s.app_alive():
            return
        subprocess.run(["import", "-window", "root", os.path.join(self.s.dir, "failure.png")],
                       env=self.s.env, check=False, timeout=30)
        print("--- on screen at the failure ---")
        stack = [(w, 0) for w in reversed(self.windows())]
        shown = 0
        while stack and shown < 400:
            acc, depth = stack.pop()
            try:
                if "showing" not in self.states(acc):
                    continue
                print("  " * depth + "%s %r%s" % (acc.getRoleName(), acc.name,
                                                  " (focused)" if "focused" in self.states(acc) else ""))
                shown += 1
                stack.extend(reversed([(acc.getChildAtIndex(i), depth + 1) for i in range(acc.childCount)]))
            except Exception:
                continue

    # -- acting ----------------------------------------------------------

    def press(self, acc):
        action = acc.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        for wanted in ("Press", "Toggle", "press", "click"):
            if wanted in names:
                action.doAction(names.index(wanted))
                return
        action.doAction(0)

    def press_named(self, role, name, root=None):
        self.press(self.wait_control(role, name, root))

    def type_into(self, acc, text):
        acc.queryEditableText().setTextContents(text)

    def active_window(self):
        """The window with the keyboard, once it is the one a user would be
        typing into: a dialog while one is open, else the main window."""
        active = None
        dialog_open = False
        for window in self.windows():
            try:
                if window.getRoleName() in ("dialog", "alert"):
                    dialog_open = True
                if "active" in self.states(window):
                    active = window
            except Exception:
                pass
        if active is None or (dialog_open and active.getRoleName() not in ("dialog", "alert")):
            return None
        return active

    def key(self, *keys):
        self.alive()
        # Keys reach the active window only; a keyboard user whose window
        # lost the focus is stuck, and that is a failure of its own.
        self.wait_for("a window of the application to have the keyboard", self.active_window, 10)
        subprocess.run(["xdotool", "key", "--clearmodifiers", *keys], env=self.s.env, check=False)
        time.sleep(0.3)

    def back_home(self):
        self.key("Escape")
        self.wait_control("push button", "Import Features")

    # -- the tour --------------------------------------------------------

    def sign_in(self):
        self.check_screen("sign-in")
        self.type_into(self.wait_control("text", "Email"), EMAIL)
        self.type_into(self.wait_control("password text", "Password"), PASSWORD)
        self.press_named("push button", "Sign In")
        self.wait_control("push button", "View Photos", timeout=60)

    def home(self):
        self.check_screen("home", figures=[r"Features: \d+", r"Photos: \d+", r"Questions: \d+", r"Answers: \d+"])

    def import_dialog(self):
        self.press_named("push button", "Import Features")
        dialog = self.dialog("Import Features")
        self.wait_control("push button", "Import", dialog)
        self.check_screen("import dialog", dialog)
        self.key("Escape")
        self.no_dialog()

    def viewer(self):
        self.press_named("push button", "View Photos")
        grid = self.wait_control("list", "Photos")
        self.wait_for("the photo cards", lambda: grid.childCount > 0 or None)
        self.check_screen("photo viewer", figures=[r"Features \(\d+\)", r"Photos for .+ \(\d+\)"])
        self.photo_dialog()
        self.duplicates()
        self.back_home()

    def photo_dialog(self):
        # The viewer hands the focus to its feature list; Tab reaches the
        # cards and Enter opens the first.
        self.key("Tab")
        self.key("Return")
        dialog = self.dialog()
        for segment in ("Photo", "Info", "EXIF", "Analysis"):
            self.press(self.wait_control("check box", segment, dialog))
            time.sleep(0.5)
            self.check_screen("photo dialog: " + segment, dialog)
        self.key("Escape")
        self.no_dialog()

    def duplicates(self):
        self.press_named("push button", "Detect Duplicates")
        settings = self.dialog("Detect Duplicates")
        self.check_screen("duplicate settings", settings)
        self.press(self.wait_control("push button", "Detect", settings))
        # The progress dialog can come and go between two looks on a small
        # set; it is read whenever it is caught, objects vanishing mid-read.
        deadline = time.monotonic() + 60
        caught = False
        while time.monotonic() < deadline:
            dialogs = []
            for window in self.windows():
                try:
                    if window.getRoleName() == "dialog":
                        dialogs.append(window)
                except Exception:
                    pass
            if not dialogs:
                break
            for window in dialogs:
                try:
                    self.read(window)
                    caught = caught or window.name != "Detect Duplicates"
                except Exception:
                    pass
            time.sleep(0.05)
        print("  %-34s %s" % ("duplicate progress", "read while running" if caught else "too quick to catch"))
        self.no_dialog(60)
        # A card with duplicates opens its details with Ctrl+Enter.
        self.focus_card_with_duplicates()
        self.key("ctrl+Return")
        details = self.dialog()
        self.wait_for("the duplicate details", lambda: self.find(details, "push button", "Close"))
        time.sleep(0.5)
        self.check_screen("duplicate details", details)
        self.key("Escape")
        self.no_dialog()
        self.press_named("check box", "Only features with duplicates")

    def do_named(self, acc, wanted):
        action = acc.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if wanted not in names:
            raise TourFailure("%s %r has no action %r (only %s)" % (acc.getRoleName(), acc.name, wanted, names))
        action.doAction(names.index(wanted))

    def choose(self, combo, wanted):
        """Opens a drop-down and picks an entry with Home, Down and Enter."""
        names = []
        for i in range(combo.childCount):
            child = combo.getChildAtIndex(i)
            if child is not None and child.getRoleName() == "list":
                names = [child.getChildAtIndex(k).name for k in range(child.childCount)]
        if wanted not in names:
            raise TourFailure("the drop-down %r offers no %r (only %s)" % (combo.name, wanted, names))
        self.do_named(combo, "ShowMenu")
        time.sleep(0.5)
        self.key("Home")
        for _ in range(names.index(wanted)):
            self.key("Down")
        self.key("Return")
        self.wait_for("%r chosen" % wanted, lambda: combo.name == wanted or None, 10)

    def focus_card_with_duplicates(self):
        # The keys a user would press: Space on "Only features with
        # duplicates", Tab into the feature list and Home for its first
        # feature, Tab into the cards, then Right until a card with
        # duplicates has the focus.
        self.do_named(self.wait_control("check box", "Only features with duplicates"), "SetFocus")
        self.key("space")
        self.key("Tab")
        features = self.wait_control("list", "Features")
        self.wait_for("the focus in the feature list", lambda: "focused" in self.states(features) or None, 10)
        self.key("Home")
        self.key("Tab")
        self.key("Home")
        grid = self.wait_control("list", "Photos")
        for _ in range(grid.childCount + 1):
            for i in range(grid.childCount):
                card = grid.getChildAtIndex(i)
                if card is not None and "focused" in self.states(card):
                    if "duplicate" in (card.description or ""):
                        return
                    break
            self.key("Right")
        raise TourFailure("no card with duplicates took the focus")

    def questions(self):
        self.press_named("push button", "Configure Questions")
        self.wait_control("push button", "Add Question", timeout=60)
        # A photo field is chosen with the keys, as from the keyboard alone.
        fields = self.wait_control("combo box", None, pattern=r"Photo Field|.*photo.*")
        self.choose(fields, "Pole Photo")
        self.wait_control("label", None, pattern=r"Questions \([1-9]\d*\)")
        self.check_screen("question configuration", figures=[r"Question 1: .+"])
        self.press_named("push button", "Add Question")
        editor = self.dialog()
        self.check_screen("question editor", editor)
        self.key("Escape")
        self.no_dialog()
        self.back_home()

    def batch(self):
        self.press_named("push button", "Run Batch Analysis")
        dialog = self.dialog("Batch Analysis")
        self.check_screen("batch dialog", dialog)
        self.type_into(self.wait_control("text", "Field Name (optional)", dialog), "pole_photo")
        # Every round analyses the field again, so every round has a run.
        only_new = self.wait_control("check box", "Only unanalyzed photos", dialog)
        if "checked" in self.states(only_new):
            self.press(only_new)
        self.press_named("push button", "Start Analysis", dialog)
        self.wait_control("progress bar", "Batch analysis progress", dialog)
        self.check_screen("batch running", dialog)
        summary = self.dialog("Analysis Complete", timeout=180)
        self.check_screen("batch summary", summary, figures=[r"Photos analyzed: \d+"])
        self.press_named("push button", "Close", summary)
        self.wait_for("the summary to close", lambda: None if any(
            w.name == "Analysis Complete" for w in self.windows()) else True)
        if any(w.getRoleName() == "dialog" for w in self.windows()):
            self.key("Escape")
        self.no_dialog()

    def report(self):
        self.press_named("push button", "View Analysis Report")
        self.wait_control("table", "Analysis results", timeout=60)
        time.sleep(0.5)
        self.check_screen("analysis report",
                          figures=[r"Photos Analyzed: \d+", r"Questions Configured: \d+"])
        self.back_home()

    def settings(self):
        self.key("ctrl+comma")
        self.wait_control("push button", "Test Connection", timeout=30)
        self.check_screen("settings")
        self.back_home()

    def shortcuts_window(self):
        self.key("F1")
        dialog = self.dialog("Keyboard Shortcuts")
        time.sleep(0.5)
        self.check_screen("keyboard shortcuts", dialog)
        self.key("Escape")
        self.no_dialog()

    def menu_dialog(self, entry_downs, label):
        # The menu is a popup that screen readers follow through focus
        # events; it is driven with the keys a user would use.
        # Opened with Enter on the focused button, it starts at its first
        # entry.
        self.do_named(self.wait_control("push button", "Menu"), "SetFocus")
        self.key("Return")
        time.sleep(0.5)
        for _ in range(entry_downs):
            self.key("Down")
        self.key("Return")
        dialog = self.dialog()
        time.sleep(0.5)
        self.check_screen(label, dialog)
        self.key("Escape")
        self.no_dialog()

    def round(self, number):
        print("round %d" % number, flush=True)
        steps = [self.home, self.import_dialog, self.viewer, self.questions, self.batch, self.report,
                 self.settings, self.shortcuts_window, lambda: self.menu_dialog(1, "storage locations"),
                 lambda: self.menu_dialog(2, "clear data")]
        for step in steps:
            step()


def prepare(session):
    session.start_display()
    session.start_bus()
    session.start_window_manager()
    session.start_sandbox()
    session.cli("login", "--email", EMAIL, stdin_env={"VISTALINE_PASSWORD": PASSWORD})
    # The whole layer: its four areas hold exact and near duplicates.
    for area in ("North District", "South District", "Riverside", "Old Town"):
        session.cli("import", "--layer", "101", "--area", area)
    session.cli("questions", "add", "--layer", "101", "--field", "pole_photo", "--label", "Pole leaning",
                "--prompt", "Is the pole visibly leaning?", "--type", "boolean")
    session.cli("questions", "add", "--layer", "101", "--field", "pole_photo", "--label", "Pole condition",
                "--prompt", "What is the overall condition of the pole?", "--type", "enum",
                "--option", "good", "--option", "fair", "--option", "poor")
    session.start_app()


def run(session, rounds):
    import pyatspi  # the bus address is known only once the session runs
    tour = Tour(session, pyatspi)
    # Two clients, as a screen reader and a magnifier or braille driver
    # would be, widen the window in which a question meets a change.
    listeners = []
    try:
        tour.find_app()
        listeners = [subprocess.Popen(
            [sys.executable, os.path.join(os.path.dirname(os.path.abspath(__file__)), "a11y_listener.py")],
            env=session.env, stdin=subprocess.DEVNULL) for _ in range(2)]
        tour.sign_in()
        for number in range(1, rounds + 1):
            tour.round(number)
        tour.alive()
        tour.expect(True, "the application stayed up")
    except TourFailure as failure:
        tour.expect(False, str(failure))
        tour.show_what_is_shown()
    except Exception:
        traceback.print_exc()
        tour.expect(False, "the tour stopped: %s" % sys.exc_info()[1])
    finally:
        for listener in listeners:
            if listener.poll() is None:
                listener.terminate()
                listener.wait(timeout=10)
    return tour


def main():
    # Ended from outside (a time limit), it still stops what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    session = Session(os.path.abspath(args.bin), os.path.abspath(args.assets), keep=args.keep)
    try:
        try:
            prepare(session)
        except Exception:
            traceback.print_exc()
            print(session.log("sandbox.log")[-2000:])
            print(session.log("app.log")[-4000:])
            print("0 passed, 1 failed")
            return 1
        tour = run(session, args.rounds)
        if tour.failed:
            print("--- application log (end) ---")
            print(session.log("app.log")[-6000:])
            if args.keep:
                print("--- kept in %s ---" % session.dir)
        print("%d passed, %d failed" % (tour.passed, tour.failed))
        return 1 if tour.failed else 0
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
