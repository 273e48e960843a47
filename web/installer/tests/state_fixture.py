# The installer's state as the C++ build writes it from the record itself (VIMO_STATE_FIXTURE):
# "blank" with nothing set, "idle" the state after a refresh with nothing installed (where the
# fakes' states start), "full" with every member set, and the words of "phases", "modes" and
# "outcomes". The page fakes build their states from it, so a key the record gains reaches them
# at once.
import json
import os
import sys

HOW = ("the page tests take the installer state from the C++ build: run them with "
       "`ctest --preset linux-debug -R SetupPage`, or build the fixture "
       "(`cmake --build --preset linux-debug --target state_fixture`) and set "
       "VIMO_STATE_FIXTURE=build/linux-debug/state_fixture.json")


def load():
    path = os.environ.get("VIMO_STATE_FIXTURE")
    if not path:
        sys.exit("VIMO_STATE_FIXTURE is not set: " + HOW)
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except OSError as e:
        sys.exit(f"VIMO_STATE_FIXTURE={path}: {e.strerror}: {HOW}")
