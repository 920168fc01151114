"""Every Python block of the README runs as written, in order, in one session (later blocks
use names the earlier ones made, as a reader pasting them would), in a scratch directory."""
import pathlib
import re
import subprocess
import sys
import textwrap

import pytest

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
BLOCKS = re.findall(r"^```python\n(.*?)^```$", README.read_text(), flags=re.S | re.M)

# Each block runs through exec in one namespace; a failure names its block and first line.
RUNNER = textwrap.dedent("""
    import sys, time, traceback
    blocks = sys.argv[1:]
    scope = {"__name__": "__main__"}
    for k, block in enumerate(blocks):
        t = time.perf_counter()
        try:
            exec(compile(block, f"<README block {k}>", "exec"), scope)
        except Exception:
            traceback.print_exc()
            sys.exit(f"README block {k} failed: {block.splitlines()[0]}")
        print(f"block {k}: {time.perf_counter() - t:.1f} s", file=sys.stderr)
""")


def test_the_readme_has_its_blocks():
    assert len(BLOCKS) >= 6 and all(b.strip() for b in BLOCKS)


def test_every_readme_block_runs_as_written(tmp_path):
    pytest.importorskip("threadpoolctl")
    res = subprocess.run([sys.executable, "-c", RUNNER, *BLOCKS], cwd=tmp_path, capture_output=True, text=True,
                         timeout=300)
    assert res.returncode == 0, res.stderr[-4000:]
