"""What the bench scripts' reports share: the memory budget, the name of a
picture's size, and the two ways a table is printed, aligned for a terminal
and as markdown for bench/README.md and docs/bench-history.md."""

MiB = 2**20
# The peak resident set may pass the input's size by this much.
SLACK_MiB = 64


def megapixels(size):
    """8000x6000 as 48 MP."""
    w, h = map(int, size.split("x"))
    count = w * h / 1e6
    return f"{count:.0f} MP" if count >= 10 else f"{count:.2f} MP"


def aligned(header, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(header, *rows)]
    lines = ["  ".join(str(cell).rjust(width) for cell, width in zip(row, widths)) for row in [header] + rows]
    lines.insert(1, "  ".join("-" * width for width in widths))
    return "\n".join(lines)


def markdown(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(c) for c in row) + " |" for row in rows]
    return "\n".join(lines)


def print_report(intro, write):
    """Prints the intro lines and then what write(formatter, lead) prints,
    first aligned, then again as markdown (lead starts a list item)."""
    for formatter, lead in ((aligned, ""), (markdown, "- ")):
        if formatter is markdown:
            print()
            print("---- markdown ----")
        print()
        for line in intro:
            print(lead + line)
        write(formatter, lead)
