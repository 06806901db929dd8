#!/usr/bin/python3
"""Moves and resizes another program's top-level window, as a user dragging
it would, for the tests that check what the program records.
Usage: move_window.py <X window id> <left> <top> <width> <height>"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402

xid, left, top, width, height = (int(v, 0) for v in sys.argv[1:6])
display = Gdk.Display.get_default()
window = GdkX11.X11Window.foreign_new_for_display(display, xid)
window.move_resize(left, top, width, height)
display.sync()
display.flush()
