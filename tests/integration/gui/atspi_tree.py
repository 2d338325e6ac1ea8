#!/usr/bin/python3
"""Prints what a screen reader sees of one application through AT-SPI: a line per object,
"depth<TAB>role<TAB>name<TAB>showing|hidden". Exits 1 when no application of that name is on the bus."""
import sys

import pyatspi


def walk(node, depth, out):
    if depth > 8:
        return
    shown = "showing" if node.getState().contains(pyatspi.STATE_SHOWING) else "hidden"
    name = node.name.replace("\r", " ").replace("\n", " ")
    out.append(f"{depth}\t{node.getRoleName()}\t{name}\t{shown}")
    for child in node:
        if child is not None:
            walk(child, depth + 1, out)


def main():
    wanted = sys.argv[1]
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == wanted:
            out = []
            walk(app, 0, out)
            print("\n".join(out))
            return 0
    return 1


sys.exit(main())
