"""The main path as a screen-reader user takes it, against the real gateway:
every control is found by its accessible name and operated through AT-SPI,
never by coordinates. Sign in as the demo member, find the member tag, search
the catalogue, read the count line and the empty state.

Usage: atspi_main_path_test.py <kestrel_station> <kestrel_gateway> [listing.txt]"""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi_session import Desktop  # noqa: E402

COUNT = r"(\d+) 个可下载资源包"


def count_line(reader):
    node = reader.wait_for(role="label", pattern=COUNT)
    return int(re.fullmatch(COUNT, node.name).group(1))


def main():
    station, gateway = sys.argv[1], sys.argv[2]
    listing_path = sys.argv[3] if len(sys.argv) > 3 else None
    with Desktop(station, gateway) as desk:
        from atspi_tree import Reader
        reader = Reader(alive=desk.check_alive)
        reader.wait_for(role="label", pattern=r"[1-9]\d* 个可下载资源包", timeout=60)

        if listing_path:
            # The home page as a screen reader reads it, for a person to look at.
            with open(listing_path, "w") as f:
                f.write(reader.listing() + "\n")

        # Sign in: the button, then the fields by the names of their labels.
        reader.press(reader.wait_for(role="push button", name="登录 / 注册"))
        dialog = reader.wait_for(role="dialog", name="登录红隼资源站")
        reader.set_text(reader.find_all(role="text", name="账号", root=dialog)[0], "demo_member")
        reader.set_text(reader.find_all(role="password text", name="密码", root=dialog)[0], "member123")
        reader.press(reader.find_all(role="push button", name="登录", root=dialog)[0])
        reader.wait_gone(role="dialog", timeout=60)

        # Signed in: the account button carries the name, the member tag is read out.
        reader.wait_for(role="push button", name="demo_member", timeout=30)
        tag = reader.wait_for(role="label", pattern=r"会员至 \d{4}-\d{2}-\d{2}|永久钻石会员", timeout=30)
        print("member tag:", tag.name, flush=True)
        # Members see every card's price line as the membership's.
        card = reader.wait_for(role="panel", pattern=r".+ · .+")
        assert "钻石会员免费下载" in card.description, card.description

        # Search through the field named by its hint: the explore page answers.
        search = reader.wait_for(role="text", name="搜索游戏、资源包或来源平台")
        total = count_line(reader)
        reader.set_text(search, "steam")
        deadline = time.time() + 30
        while True:
            found = count_line(reader)
            if 0 < found < total or time.time() > deadline:
                break
            time.sleep(0.2)
        assert 0 < found < total, "a search for steam narrows %d packs to %d" % (total, found)
        cards = reader.find_all(role="panel", pattern=r".+ · .+")
        assert cards and all("STEAM" in c.description.upper() for c in cards), [c.description for c in cards]

        # Nothing matches: the count line says 0 and the empty state is read out.
        reader.set_text(search, "no pack is called this")
        reader.wait_for(role="label", name="0 个可下载资源包")
        empty = reader.wait_for(role="panel", name="没有找到资源")
        assert empty.description == "可以换个搜索词、平台或筛选条件再试。", empty.description
        assert not reader.find_all(role="panel", pattern=r".+ · .+")

        desk.check_alive()
        desk.check_clean_output()
        print("ok: signed in by name, member tag, search, count line and empty state", flush=True)


if __name__ == "__main__":
    main()
