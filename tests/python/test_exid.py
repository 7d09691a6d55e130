# The Python module against the program: the same records, the same failures, and a scan that
# leaves no thread or descriptor behind however it ends.
import errno
import gc
import json
import os
import subprocess
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import exid

EXID = os.environ["EXID_PATH"]
TREE = os.environ["EXID_EXAMPLE_TREE"].rstrip("/") + "/"


def program_records(target, *flags):
    run = subprocess.run([EXID, target, "/D", "--json", *flags], capture_output=True, check=False)
    assert run.returncode == 0, run.stderr
    return [json.loads(line) for line in run.stdout.splitlines()]


def without_bytes(record):
    record = dict(record)
    path_bytes = record.pop("path_bytes")
    assert os.fsencode(record["path"]) == path_bytes
    return record


def threads_and_descriptors():
    return len(os.listdir("/proc/self/task")), len(os.listdir("/proc/self/fd"))


def settled_at(before):
    """The counts once they are back at `before`, or after two seconds: a thread that was
    joined leaves /proc/self/task a moment after the join returns."""
    deadline = time.monotonic() + 2
    now = threads_and_descriptors()
    while now != before and time.monotonic() < deadline:
        time.sleep(0.01)
        now = threads_and_descriptors()
    return now


SCANS = [
    pytest.param({}, [], id="plain"),
    pytest.param({"sfx": True}, ["/A"], id="sfx"),
    pytest.param({"archives": True}, ["--archives"], id="archives"),
    pytest.param({"archives": True, "sfx": True, "jobs": 1}, ["--archives", "/A", "--jobs", "1"],
                 id="archives-sfx-jobs1"),
]


@pytest.mark.parametrize("keywords, flags", SCANS)
def test_scan_gives_the_programs_records(keywords, flags):
    expected = program_records(TREE, *flags)
    got = [without_bytes(r) for r in exid.scan(TREE, recurse=True, **keywords)]
    assert len(expected) > 20
    assert got == expected


@pytest.mark.parametrize("sfx, flags", [(False, []), (True, ["/A"])])
def test_examine_gives_each_files_record(sfx, flags):
    files = [r for r in program_records(TREE, *flags) if "member" not in r]
    assert len(files) > 20
    for record in files:
        by_path = exid.examine(record["path"], sfx=sfx)
        assert without_bytes(by_path) == record
        with open(record["path"], "rb") as f:
            by_bytes = exid.examine(f.read(), sfx=sfx, name=os.path.basename(record["path"]))
        for key in ("path", "path_bytes"):
            del by_path[key], by_bytes[key]
        assert by_bytes == by_path


def test_undecodable_name_comes_back_as_its_bytes(tmp_path):
    name = b"G\xe9ANT.EXE"
    path = os.fsencode(tmp_path) + b"/" + name
    with open(path, "wb") as f:
        f.write(b"MZ" + bytes(200))
    target = os.fsdecode(os.fsencode(tmp_path) + b"/")
    [record] = exid.scan(target)
    assert record["path_bytes"] == path
    assert os.fsencode(record["path"]) == path
    # The program's record has the text with U+FFFD in place of the byte, and the bytes in hex.
    [program] = program_records(target)
    assert program.pop("path") == path.decode("utf-8", "replace")
    assert program["path_hex"] == path.hex()
    assert {k: v for k, v in without_bytes(record).items() if k != "path"} == program
    # bytes are a content, never a path: the path goes as str.
    assert exid.examine(os.fsdecode(path)) == record


def test_bad_input_raises_or_returns_as_documented(tmp_path):
    os.mkfifo(tmp_path / "PIPE.EXE")
    (tmp_path / "SUB.EXE").mkdir()
    (tmp_path / "NOTES.TXT").write_bytes(b"MZ" + bytes(100))
    cases = [
        (tmp_path / "SUB.EXE", IsADirectoryError, errno.EISDIR),
        (tmp_path / "PIPE.EXE", OSError, errno.EINVAL),
        (tmp_path / "MISSING.EXE", FileNotFoundError, errno.ENOENT),
        (tmp_path / "NONE" / "X.EXE", FileNotFoundError, errno.ENOENT),
    ]
    for path, error_type, number in cases:
        with pytest.raises(error_type) as raised:
            exid.examine(path)
        assert raised.value.errno == number
        assert raised.value.filename == path
    assert exid.examine(tmp_path / "NOTES.TXT") is None
    empty = exid.examine(b"")
    assert (empty["kind"], empty["size"], empty["path"]) == ("com", 0, "")
    assert exid.examine(bytearray(b"MZ"))["kind"] == "exe"
    with pytest.raises(OSError) as raised:
        list(exid.scan(str(tmp_path / "*.TXT")))
    assert raised.value.errno == errno.EINVAL
    with pytest.raises(TypeError):
        exid.examine(12)


# More files than a scan runs ahead of its taker (1024), so that one left half-way is still
# running.
MANY = 6000


@pytest.fixture(scope="module")
def many_files(tmp_path_factory):
    root = tmp_path_factory.mktemp("many")
    for d in range(MANY // 100):
        sub = root / f"D{d:02}"
        sub.mkdir()
        for f in range(100):
            (sub / f"F{f:03}.COM").write_bytes(bytes([0x90]) * (f + 1))
    return str(root) + "/"


@pytest.mark.parametrize("jobs", [1, 4])
def test_scan_left_half_way_ends_its_threads(many_files, jobs):
    before = threads_and_descriptors()
    scan = exid.scan(many_files, recurse=True, jobs=jobs)
    taken = [next(scan) for _ in range(10)]
    assert len(taken) == 10 and threads_and_descriptors()[0] > before[0]
    del scan
    gc.collect()
    assert settled_at(before) == before
    with exid.scan(many_files, recurse=True, jobs=jobs) as scan:
        for number, _ in enumerate(scan):
            if number == 500:
                break
    assert settled_at(before) == before
    # A scan stopped is exhausted.
    scan = exid.scan(many_files, recurse=True, jobs=jobs)
    next(scan)
    scan.close()
    assert list(scan) == []
    assert settled_at(before) == before


def test_scans_on_several_python_threads_at_once(many_files):
    # Each waits for its verdicts without the interpreter, so the others run on meanwhile;
    # one iterator shared by two threads hands each record to one of them.
    def count(scan):
        return sum(1 for _ in scan)

    def paths(scan):
        return [record["path"] for record in scan]

    with ThreadPoolExecutor(max_workers=4) as pool:
        own = [pool.submit(count, exid.scan(many_files, recurse=True)) for _ in range(3)]
        shared = exid.scan(many_files, recurse=True)
        halves = [pool.submit(paths, shared) for _ in range(2)]
        assert [f.result() for f in own] == [MANY] * 3
        got = halves[0].result() + halves[1].result()
        assert len(got) == MANY and len(set(got)) == MANY


def test_many_threads_examine_at_once():
    files = [r["path"] for r in program_records(TREE, "/A") if "member" not in r]
    contents = {p: open(p, "rb").read() for p in files}
    expected = {p: exid.examine(p, sfx=True) for p in files}

    def check(round_number):
        for p in files:
            if round_number % 2:
                got = exid.examine(p, sfx=True)
            else:
                got = exid.examine(contents[p], sfx=True, name=os.path.basename(p))
                got["path"], got["path_bytes"] = expected[p]["path"], expected[p]["path_bytes"]
            if got != expected[p]:
                return p
        return None

    with ThreadPoolExecutor(max_workers=8) as pool:
        assert list(pool.map(check, range(32))) == [None] * 32


def test_categories_name_every_category_once():
    categories = exid.categories()
    assert [c["id"] for c in categories] == list(range(len(categories)))
    identifiers = {c["identifier"] for c in categories}
    assert len(identifiers) == len(categories)
    assert {"pklite", "normal", "misnamed"} <= identifiers
    assert {c["group"] for c in categories} == {
        "plain", "packer", "protector", "self_extractor", "new_format", "misnamed"}
    assert all(c["english"] and c["dutch"] for c in categories if c["identifier"] != "misnamed")
