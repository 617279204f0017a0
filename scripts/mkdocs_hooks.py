"""mkdocs hooks for `make docs`."""

import re

# Array types such as "float[3]" in the generated scene-file table are not links: escaped, so the
# cross-reference plugin does not take "[3]" for one it cannot find.
_ARRAY_TYPE = re.compile(r"(?<=\w)\[(\d+)\]")


def on_page_markdown(markdown, **_):
    lines = markdown.split("\n")
    return "\n".join(_ARRAY_TYPE.sub(r"\\[\1\\]", line) if line.startswith("|") else line for line in lines)
