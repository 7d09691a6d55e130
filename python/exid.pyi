# Type stubs of the exid module: DOS EXE and COM verdicts as dicts with the keys of exid --json.
import os
from typing import Any, Iterator, Optional, Sequence, TypedDict, Union

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Bytes = Union[bytes, bytearray, memoryview]

class Record(TypedDict, total=False):
    path: str               # the host path, undecodable bytes as surrogates (surrogateescape)
    path_hex: str           # the path's bytes in hex, when they are not valid UTF-8
    archive: list[str]      # a member: the archive on disk, then each archive nested in it
    member: str             # a member: its path in the innermost archive
    kind: str               # "exe" or "com"
    category: str           # the category's identifier ("pklite", "normal", ...)
    code: int               # the exit code the program's /B gives for it
    version: str            # "1.xx", the PKLITE categories
    size: int
    header_size: int        # EXE files: the length the header announces
    size_difference: int    # size - header_size
    new_header: str         # "NE", "PE", "LX" or "LE"
    pe_machine: str
    pe_bits: int
    pe_subsystem: Union[str, int]
    sfx_checked: bool
    description: str        # the English category text
    path_bytes: bytes       # the host path's exact bytes

class Category(TypedDict):
    id: int
    identifier: str
    english: str
    dutch: str
    group: str

class Scan(Iterator[Record]):
    def __iter__(self) -> "Scan": ...
    def __next__(self) -> Record: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Scan": ...
    def __exit__(self, *args: Any) -> None: ...

# The record of a file (a path) or of its content (bytes; `name` then picks the classifier as
# a file name would, else "MZ" or "ZM" makes an EXE file); None for a file of another name
# than EXE or COM. Raises OSError (FileNotFoundError, IsADirectoryError, ...) with errno and
# the path for a file that cannot be read or is no regular file.
def examine(path_or_bytes: Union[_Path, _Bytes], sfx: bool = False,
            name: Optional[_Path] = None) -> Optional[Record]: ...

# The records of the files a scan of `target` finds, in the program's order, made on threads
# of the library while the interpreter runs on. Files that cannot be read are passed over.
# Raises OSError(EINVAL) on the first next() for a target whose extension matches no program.
def scan(target: Union[_Path, Sequence[_Path]], recurse: bool = False, archives: bool = False,
         sfx: bool = False, jobs: int = 0, all_names: bool = False) -> Scan: ...

# Every category in id order.
def categories() -> list[Category]: ...
