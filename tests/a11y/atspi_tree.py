"""Reading the client as a screen reader does, through AT-SPI (pyatspi).
Import after the Desktop has set the bus addresses: the library reads them
when it loads."""

import re
import time

import pyatspi


class Reader:
    def __init__(self, app_name="kestrel_station", timeout=60, alive=lambda: None):
        self.alive = alive
        self.app = self._find_app(app_name, timeout)

    def _find_app(self, name, timeout):
        deadline = time.time() + timeout
        while time.time() < deadline:
            self.alive()
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                try:
                    app = desktop.getChildAtIndex(i)
                    if app is not None and app.name == name and app.childCount > 0:
                        return app
                except Exception:
                    pass
            time.sleep(0.3)
        raise AssertionError("the client never appeared on the accessibility bus")

    # ---- reading ------------------------------------------------------
    @staticmethod
    def interfaces(node):
        try:
            return set(pyatspi.listInterfaces(node))
        except Exception:
            return set()

    @staticmethod
    def showing(node):
        try:
            return node.getState().contains(pyatspi.STATE_SHOWING)
        except Exception:
            return False

    def read_node(self, node):
        """Everything a screen reader asks of one object; objects may go while
        they are read (that is what the walk is for), so errors are skipped."""
        facts = [node.getRoleName(), node.name, node.description]
        for ask in (lambda: node.getIndexInParent(), lambda: node.parent and node.parent.name,
                    lambda: node.getState().getStates(), lambda: node.getAttributes(),
                    lambda: [(r.getRelationType(), [r.getTarget(i).name for i in range(r.getNTargets())])
                             for r in node.getRelationSet()]):
            try:
                facts.append(ask())
            except Exception:
                pass
        kinds = self.interfaces(node)
        try:
            if "Text" in kinds:
                t = node.queryText()
                facts.append(t.getText(0, -1))
                facts.append(t.caretOffset)
            if "Component" in kinds:
                facts.append(node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
            if "Action" in kinds:
                a = node.queryAction()
                facts.append([a.getName(i) for i in range(a.nActions)])
            if "Value" in kinds:
                v = node.queryValue()
                facts.append((v.minimumValue, v.currentValue, v.maximumValue))
        except Exception:
            pass
        return facts

    def walk(self, root=None, depth=0, out=None, deep=True):
        """The whole tree under root: (depth, node, facts) for every object."""
        if out is None:
            out = []
        root = root or self.app
        if root is None or depth > 80:
            return out
        try:
            facts = self.read_node(root) if deep else [root.getRoleName(), root.name, root.description]
            out.append((depth, root, facts))
            count = root.childCount
        except Exception:
            return out
        for i in range(count):
            try:
                child = root.getChildAtIndex(i)
            except Exception:
                continue
            self.walk(child, depth + 1, out, deep)
        return out

    # ---- finding --------------------------------------------------------
    def find_all(self, role=None, name=None, pattern=None, showing=True, root=None):
        found = []
        for _, node, facts in self.walk(root, deep=False):
            if role and facts[0] != role:
                continue
            if name is not None and facts[1] != name:
                continue
            if pattern and not re.fullmatch(pattern, facts[1] or ""):
                continue
            if showing and not self.showing(node):
                continue
            found.append(node)
        return found

    def wait_for(self, timeout=30, **what):
        deadline = time.time() + timeout
        while True:
            self.alive()
            nodes = self.find_all(**what)
            if nodes:
                return nodes[0]
            if time.time() > deadline:
                raise AssertionError("nothing showing matches %r" % (what,))
            time.sleep(0.2)

    def wait_gone(self, timeout=30, **what):
        deadline = time.time() + timeout
        while self.find_all(**what):
            self.alive()
            if time.time() > deadline:
                raise AssertionError("still showing: %r" % (what,))
            time.sleep(0.2)

    # ---- acting ---------------------------------------------------------
    @staticmethod
    def press(node):
        action = node.queryAction()
        for i in range(action.nActions):
            if action.getName(i) in ("Press", "press", "click", "Toggle"):
                return action.doAction(i)
        return action.doAction(0)

    @staticmethod
    def set_text(node, text):
        return node.queryEditableText().setTextContents(text)

    @staticmethod
    def text(node):
        return node.queryText().getText(0, -1)

    def listing(self, showing_only=True):
        """The tree as a screen reader reads it: role and name (and the
        description where there is one), one object a line, indented."""
        lines = []
        hidden_depth = None
        for depth, node, facts in self.walk(deep=False):
            if hidden_depth is not None and depth > hidden_depth:
                continue
            hidden_depth = None
            if showing_only and depth > 0 and not self.showing(node):
                hidden_depth = depth
                continue
            role, name, description = facts[0], facts[1] or "", facts[2] or ""
            if role in ("filler", "panel", "layered pane") and not name and not description:
                continue  # containers without a name are not read out
            line = "  " * depth + role
            if name:
                line += ": " + name.replace("\n", " ")
            if description and description != name:
                line += " (" + description.replace("\n", " ") + ")"
            lines.append(line)
        return "\n".join(lines)
