"""The command line of the reference scripts that make golden files: write them into a folder, or
with --check verify that a folder holds exactly what the script makes."""
from pathlib import Path


def main(argv, files, doc):
    """files: a function returning {file name: bytes}. Returns the exit status."""
    if len(argv) == 3 and argv[1] == '--check':
        made = files()
        bad = 0
        for name, data in made.items():
            p = Path(argv[2]) / name
            if not p.exists() or p.read_bytes() != data:
                print('differs: %s' % p)
                bad += 1
        print('%d passed, %d failed' % (len(made) - bad, bad))
        return 1 if bad else 0
    if len(argv) == 2:
        for name, data in files().items():
            (Path(argv[1]) / name).write_bytes(data)
        return 0
    print(doc)
    return 2
