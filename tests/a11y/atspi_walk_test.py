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

        def walk():
            nodes = reader.walk()
            desk.check_alive()
            walks[0] += 1
            return len(nodes)

        def button(name, timeout=30):
            return reader.wait_for(role="push button", name=name, timeout=timeout)

        # The catalogue from the gateway is on the home page.
        reader.wait_for(role="label", pattern=r"[1-9]\d* 个可下载资源包", timeout=60)
        # Each round ends at the next size: below 850 (bottom bar), below 600 (compact
        # top bar, narrow cards); the walk ends wide again.
        sizes = [(840, 700), (590, 700)]
        for round_ in range(rounds):
            walk()
            # The sign-in dialog, opened through the button's action; the tree
            # is read at once, while the dialog is still being built.
            reader.press(button("登录 / 注册"))
            walk()
            dialog = reader.wait_for(role="dialog")
            walk()
            fields = [n for n in reader.find_all(root=dialog) if "EditableText" in reader.interfaces(n)]
            assert len(fields) >= 2, "the dialog shows its name and password fields"
            name_field = reader.find_all(role="text", name="账号", root=dialog)[0]
            reader.set_text(name_field, "demo_member")
            walk()
            reader.set_text(reader.find_all(role="password text", name="密码", root=dialog)[0], "wrong")
            assert reader.text(name_field) == "demo_member"
            walk()
            # Closed with 取消: the dialog goes (deleteLater) while the tree is read.
            reader.press(reader.find_all(role="push button", name="取消", root=dialog)[0])
            walk()
            reader.wait_gone(role="dialog")
            walk()

            # A catalogue reload rebinds every card while the tree is read.
            refresh = reader.find_all(role="push button", name="刷新目录")
            if refresh:
                reader.press(refresh[0])
            walk()

            # Scroll the page: cards leave, come back and are bound to other packs.
            for bar in reader.find_all(role="scroll bar"):
                value = bar.queryValue()
                for fraction in (1.0, 0.0):
                    value.currentValue = value.minimumValue + fraction * (value.maximumValue - value.minimumValue)
                    walk()

            # Page changes, through the side navigation or the bottom bar.
            for name in ("资源探索", "游戏CG区", "首页", "探索", "首页")[round_ % 2::2]:
                found = reader.find_all(role="push button", name=name)
                if found:
                    reader.press(found[0])
                    walk()

            # Across the breakpoints: side navigation ↔ bottom bar, wide ↔ compact top bar,
            # wide ↔ narrow cards (all cards are made anew).
            width, height = sizes[round_ % len(sizes)]
            desk.resize_window(width, height)
            walk()

        desk.resize_window(1280, 720)
        walk()
        desk.check_alive()
        desk.check_clean_output()
        print("ok: %d walks in %d rounds, the client is alive" % (walks[0], rounds), flush=True)


if __name__ == "__main__":
    main()
