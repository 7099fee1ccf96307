#!/usr/bin/env python3
"""Fills a library the app has just created with ROWS generated sample rows (every RMS level
still to measure), as a large library for timing and close tests. Indexes and the full-text
trigger are set aside during the insert and rebuilt after it. Rows whose folder is not on this
machine are stored as missing, as the app's first start would leave them: each later start is
then timed as an ordinary one, not as the first after a drive went away.
  usage: fill-library.py DB ROWS"""
import os, random, sqlite3, sys
path, total = sys.argv[1], int(sys.argv[2])
db = sqlite3.connect(path, isolation_level=None)
indexes = db.execute("SELECT name, sql FROM sqlite_master WHERE type='index' AND tbl_name='SAMPLES' AND sql IS NOT NULL").fetchall()
trigger = db.execute("SELECT sql FROM sqlite_master WHERE type='trigger' AND name='samples_fts_insert'").fetchone()[0]
words = ["kick", "snare", "hat", "pad", "bass", "vocal", "fx", "loop", "perc", "synth", "Riser", "Chord"]
root = "/home/user/Samples"
rnd = random.Random(1)
missing = 0 if os.path.isdir(root) else 1
def rows():
  for i in range(total):
      folder = "%s/Pack%03d/Sub%d" % (root, i // 5000, (i // 250) % 20)
      name = "%s_%s_%d.wav" % (words[(i * 7) % 12], words[(i // 3) % 12], i)
      yield (name, folder + "/" + name, folder, rnd.randrange(1, 20000), rnd.randrange(5) * 30, rnd.randrange(13) - 1,
             rnd.randrange(19) - 1, rnd.randrange(2), int(rnd.randrange(10) == 0), rnd.randrange(6), rnd.randrange(1, 2147483647),
             os.urandom(50), os.urandom(12), missing)
db.execute("BEGIN")
for name, _ in indexes:
  db.execute("DROP INDEX %s" % name)
db.execute("DROP TRIGGER samples_fts_insert")
db.executemany("INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR, DUR_MS, BPM_INT, KEY_INT, CATEGORY, IS_LOOP, IS_FAV, RATING, "
             "RANDOM_KEY, PEAKS_BLOB, FEATURES_BLOB, IS_MISSING, RMS_PEAK) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,0)", rows())
for _, sql in indexes:
  db.execute(sql)
db.execute("INSERT INTO samples_fts(rowid, filename, parent_dir) SELECT ID, FILENAME, PARENT_DIR FROM SAMPLES")
db.execute(trigger)
db.execute("INSERT OR IGNORE INTO FOLDERS (PATH) VALUES (?)", (root,))
db.execute("COMMIT")
db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
print("rows:", db.execute("SELECT COUNT(*) FROM SAMPLES").fetchone()[0],
    "levels pending:", db.execute("SELECT COUNT(*) FROM SAMPLES WHERE RMS_PEAK <= 0").fetchone()[0],
    "missing:", db.execute("SELECT COUNT(*) FROM SAMPLES WHERE IS_MISSING = 1").fetchone()[0])
