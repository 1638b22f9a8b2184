#!/usr/bin/python3
"""A second accessibility client for the tour, racing the application's own
changes as a screen reader does: it reads the object of every event, its
parent and its children at once, and between events it walks the whole tree
of the application again and again (names, roles, states, children by index).
Runs until it is ended."""

import os
import sys

import pyatspi
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_session import walk  # noqa: E402

MAX_WALK = 4000


def touch(acc, depth=0):
    try:
        acc.name
        acc.getRoleName()
        acc.getState().getStates()
        acc.description
        if depth < 2:
            for i in range(acc.childCount):
                child = acc.getChildAtIndex(i)
                if child is not None:
                    touch(child, depth + 1)
        parent = acc.parent
        if parent is not None:
            parent.name
    except Exception:
        # Objects go away while they are read; a screen reader moves on.
        pass


def walk_application():
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    except Exception:
        return True
    for app in apps:
        if app is None or app.name != "Vistaline Photo QA":
            continue
        for acc in walk(app, MAX_WALK):
            try:
                acc.name
                acc.getRoleName()
                acc.getState().getStates()
            except Exception:
                continue
    return True


def on_event(event):
    touch(event.source)


pyatspi.Registry.registerEventListener(
    on_event, "object:children-changed", "focus:", "object:state-changed", "object:property-change",
    "window:", "object:text-changed", "object:selection-changed", "object:active-descendant-changed",
    "object:value-changed")
GLib.timeout_add(20, walk_application)
pyatspi.Registry.start()
