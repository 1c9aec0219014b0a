"""The client survives an assistive-technology client: the whole accessible
tree is read again and again, through the AT-SPI bridge, while the client
opens and closes the sign-in dialog (its fields set through EditableText),
reloads the catalogue, scrolls the card grid (cards are reused for other
packs), switches pages and is resized across the 850 and 600 breakpoints.

Usage: atspi_walk_test.py <kestrel_station> <kestrel_gateway> [rounds]"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_session import Desktop  # noqa: E402


def main():
    station, gateway = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    with Desktop(station, gateway) as desk:
        from atspi_tree import Reader
        reader = Reader(alive=desk.check_alive)
        walks = [0]
        last = []

        def walk(deep=False):
            """Reads the whole tree (every fact of every object when deep)."""
            last[:] = reader.walk(deep=deep)
            desk.check_alive()
            walks[0] += 1

        def shown(role, name):
            """A showing object of the last walk (it may have gone since)."""
            for _, node, facts in last:
                if facts[0] == role and facts[1] == name and reader.showing(node):
                    return node
            return None

        def dialog():
            """The sign-in dialog is a window of its own: a child of the application."""
            for i in range(reader.app.childCount):
                child = reader.app.getChildAtIndex(i)
                if child is not None and child.getRoleName() == "dialog" and reader.showing(child):
                    return child
            return None

        # The catalogue from the gateway is on the home page.
        reader.wait_for(role="label", pattern=r"[1-9]\d* 个可下载资源包", timeout=60)
        # Each round ends at the next size: below 850 (bottom bar), below 600 (compact
        # top bar, narrow cards); the walk ends wide again.
        sizes = [(840, 700), (590, 700)]
        for round_ in range(rounds):
            walk(deep=True)
            # The sign-in dialog, opened through the button's action; the tree
            # is read at once, while the dialog is still being built.
            account = shown("push button", "登录 / 注册")
            assert account is not None, "the sign-in button is found by its name"
            reader.press(account)
            walk()
            box = reader.wait_for(role="dialog")
            walk(deep=True)
            name_field = reader.find_all(role="text", name="账号", root=box)[0]
            reader.set_text(name_field, "demo_member")
            walk()
            reader.set_text(reader.find_all(role="password text", name="密码", root=box)[0], "wrong")
            assert reader.text(name_field) == "demo_member"
            # Closed with 取消: the dialog goes (deleteLater) while the tree is read.
            reader.press(reader.find_all(role="push button", name="取消", root=box)[0])
            walk(deep=True)
            while dialog() is not None:
                desk.check_alive()
            walk()

            # A catalogue reload rebinds every card while the tree is read.
            refresh = shown("push button", "刷新目录")
            if refresh is not None:
                reader.press(refresh)
            walk()

            # Scroll the page: cards leave, come back and are bound to other packs.
            for _, bar, facts in list(last):
                if facts[0] == "scroll bar" and reader.showing(bar):
                    value = bar.queryValue()
                    for fraction in (1.0, 0.0):
                        value.currentValue = value.minimumValue + fraction * (value.maximumValue - value.minimumValue)
                        walk()

            # Page changes, through the side navigation or the bottom bar.
            for name in ("资源探索", "游戏CG区", "探索", "首页"):
                target = shown("push button", name)
                if target is not None:
                    reader.press(target)
                    walk()

            # Across the breakpoints: side navigation ↔ bottom bar, wide ↔ compact top bar,
            # wide ↔ narrow cards (all cards are made anew).
            desk.resize_window(*sizes[round_ % len(sizes)])
            walk(deep=True)

        desk.resize_window(1280, 720)
        walk(deep=True)
        desk.check_alive()
        desk.check_clean_output()
        print("ok: %d walks in %d rounds, the client is alive" % (walks[0], rounds), flush=True)


if __name__ == "__main__":
    main()
