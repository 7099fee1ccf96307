#!/usr/bin/env bash
# Accuracy of the analyser on real, freely licensed samples: the drum kits of Debian's
# hydrogen-data and hydrogen-drumkits-effects. Labels come from each kit's instrument
# names (drumkit.xml); every kit sample is a one-shot without tempo. The kits are analysed
# twice: with their names and folders, and as copies with neutral names, so the second run
# shows what the audio alone gives. Loops of known tempo rendered from the same kit samples
# (velto_render_loops, neutral names, WAV/FLAC/Ogg) give the tempo accuracy, and the
# instrument names themselves are checked against the category words. Not part of the test
# command.
#   bash scripts/eval-analysis.sh            (VELTO_SKIP_BUILD=1 to use the current build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${VELTO_BUILD_DIR:-build}"
KITS="${VELTO_EVAL_KITS_DIR:-/usr/share/hydrogen/data/drumkits}"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
missing=()
for p in hydrogen-data hydrogen-drumkits-effects python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] && [ "$KITS" = /usr/share/hydrogen/data/drumkits ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${VELTO_SKIP_BUILD:-0}" != 1 ]; then
  bash scripts/install-deps.sh
  bash scripts/build.sh
fi
TOOL="$BUILD_DIR/velto_analyse"

# A fixed, meaningless folder name: the analysis reads words in paths.
WORK="${TMPDIR:-/tmp}/velto-eval-$$"
rm -rf "$WORK"; mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT

python3 - "$KITS" "$WORK" <<'PY'
import os, re, shutil, sys, xml.etree.ElementTree as ET
kits, work = sys.argv[1], sys.argv[2]

def category(kit, name):
    n = name.lower()
    if 'guitar' in kit.lower(): return 11
    rules = [(('kick', 'bass drum'), 1), (('snare', 'rimshot', 'stick'), 2), (('hat',), 3),
             (('cowbell',), 6), (('ride', 'crash', 'cymbal', 'splash', 'china', 'bell'), 4), (('tom',), 5),
             (('clap', 'shaker', 'conga', 'clave', 'tamb', 'perc', 'bongo', 'block', 'cabasa', 'maraca'), 6)]
    for words, code in rules:
        if any(w in n for w in words): return code
    return 0  # no label

def key(kit, name):
    if 'guitar' not in kit.lower(): return -2  # no label
    m = re.match(r'\**\s*([A-G])([#b]?)', name)
    if not m: return -2
    pc = {'C': 0, 'D': 2, 'E': 4, 'F': 5, 'G': 7, 'A': 9, 'B': 11}[m.group(1)]
    pc += {'#': 1, 'b': -1, '': 0}[m.group(2)]
    return pc % 12

rows = []
for kit in sorted(os.listdir(kits)):
    xml = os.path.join(kits, kit, 'drumkit.xml')
    if not os.path.isfile(xml): continue
    root = ET.parse(xml).getroot()
    ns = {'h': root.tag.split('}')[0].strip('{')} if root.tag.startswith('{') else {'h': ''}
    q = (lambda t: 'h:' + t) if ns['h'] else (lambda t: t)
    for inst in root.iter(('{%s}' % ns['h'] if ns['h'] else '') + 'instrument'):
        name = (inst.findtext(q('name'), namespaces=ns) or '').strip()
        for fn in inst.iter(('{%s}' % ns['h'] if ns['h'] else '') + 'filename'):
            path = os.path.join(kits, kit, (fn.text or '').strip())
            if os.path.isfile(path):
                rows.append((path, kit, name, category(kit, name), key(kit, name)))

seen = set()
os.makedirs(os.path.join(work, 'x'))
# Named copies keep each kit's folder and file names, in a folder of no meaning.
with open(os.path.join(work, 'labels.tsv'), 'w') as labels, open(os.path.join(work, 'named.txt'), 'w') as named, \
     open(os.path.join(work, 'hidden.txt'), 'w') as hidden:
    for i, (path, kit, name, cat, k) in enumerate(rows):
        if path in seen: continue
        seen.add(path)
        neutral = os.path.join(work, 'x', 's%04d%s' % (i, os.path.splitext(path)[1].lower()))
        shutil.copyfile(path, neutral)
        kept = os.path.join(work, 'lib', kit, os.path.basename(path))
        os.makedirs(os.path.dirname(kept), exist_ok=True)
        shutil.copyfile(path, kept)
        labels.write('%s\t%s\t%d\t%d\t%s\n' % (kept, neutral, cat, k, 'guitar' if 'guitar' in kit.lower() else 'drums'))
        named.write(kept + '\n')
        hidden.write(neutral + '\n')
print('%d labelled files from %s' % (len(seen), kits))
with open(os.path.join(work, 'names.tsv'), 'w') as names:
    for name in sorted({(kit, name, cat) for _, kit, name, cat, _ in rows if cat > 0 and 'guitar' not in kit.lower()}):
        names.write('%d\t%s\n' % (name[2], name[1]))
PY

"$TOOL" < "$WORK/named.txt" > "$WORK/named.out"
"$TOOL" < "$WORK/hidden.txt" > "$WORK/hidden.out"

# VELTO_EVAL_SEED draws another corpus (other tempi and patterns), to confirm a change on loops
# it was not chosen on.
"$BUILD_DIR/velto_render_loops" "$KITS" "$WORK/loops" "${VELTO_EVAL_LOOPS:-240}" "${VELTO_EVAL_SEED:-66}" > /dev/null
# Half the loops move to a folder with no word in its name: there the loop flag must come
# from the audio (a tempo over whole bars), not from the folder called "loops".
python3 - "$WORK" <<'PY'
import os, sys
work = sys.argv[1]
plain = os.path.join(work, 'm')
os.makedirs(plain)
rows = [l.rstrip('\n').split('\t') for l in open(os.path.join(work, 'loops', 'loops.tsv'))]
with open(os.path.join(work, 'loops', 'loops.tsv'), 'w') as out:
    for i, row in enumerate(rows):
        if (i // 4) % 2 == 1:  # each bar count in both folders
            moved = os.path.join(plain, os.path.basename(row[0]))
            os.rename(row[0], moved)
            row[0] = moved
        out.write('\t'.join(row) + '\n')
PY
cut -f1 "$WORK/loops/loops.tsv" | "$TOOL" > "$WORK/loops.out"
cut -f2 "$WORK/names.tsv" | "$TOOL" --names > "$WORK/names.out"

python3 - "$WORK" <<'PY'
import sys, os
work = sys.argv[1]
labels = {}
for line in open(os.path.join(work, 'labels.tsv')):
    path, neutral, cat, key, family = line.rstrip('\n').split('\t')
    labels[path] = labels[neutral] = (int(cat), int(key), family)

def report(title, out):
    res, secs = [], 0.0
    for line in open(out):
        if line.startswith('# analysis_seconds'): secs = float(line.split()[-1]); continue
        f = line.rstrip('\n').split('\t')
        res.append((f[0], int(f[1]), int(f[3]), int(f[6]), int(f[7]), int(f[8]), int(f[2])))
    def acc(pairs):
        pairs = list(pairs)
        ok = sum(1 for a, b in pairs if a == b)
        return '%5.1f %% (%d/%d)' % (100.0 * ok / max(1, len(pairs)), ok, len(pairs))
    print('== ' + title)
    print('  files                 %d, failed %d, analysis %.2f s' % (len(res), sum(r[1] for r in res), secs))
    print('  category              ' + acc((r[4], labels[r[0]][0]) for r in res if labels[r[0]][0] > 0))
    # The strums outnumber the drum samples about three to one, and nothing in their audio or
    # their folder's name ("..._GuitarStrums", no "/guitar") can give Guitar: the pooled figure
    # says little about the drums. Under 700 ms is where the audio rules name drums at all.
    print('    drum kits           ' + acc((r[4], labels[r[0]][0]) for r in res if labels[r[0]][0] > 0 and labels[r[0]][2] == 'drums'))
    print('    drums under 700 ms  ' + acc((r[4], labels[r[0]][0]) for r in res
                                            if labels[r[0]][0] > 0 and labels[r[0]][2] == 'drums' and r[6] < 700))
    print('    guitar kit          ' + acc((r[4], labels[r[0]][0]) for r in res if labels[r[0]][0] > 0 and labels[r[0]][2] == 'guitar'))
    print('  one-shot (not loop)   ' + acc((r[3], 0) for r in res))
    print('  no tempo              ' + acc((r[2], 0) for r in res))
    print('  key (tonic)           ' + acc((r[5], labels[r[0]][1]) for r in res if labels[r[0]][1] >= 0))
    if os.environ.get('VELTO_EVAL_DETAIL'):
        confusion = {}
        for r in res:
            want = labels[r[0]][0]
            confusion.setdefault(want, {}).setdefault(r[4], 0)
            confusion[want][r[4]] += 1
        for want in sorted(confusion):
            print('    label %2d -> %s' % (want, sorted(confusion[want].items(), key=lambda kv: -kv[1])))

report('names kept', os.path.join(work, 'named.out'))
report('names hidden', os.path.join(work, 'hidden.out'))

# Tempo of the rendered loops: Acc1 within 4 % of the tempo, Acc2 also at half, double,
# a third or three times it. The final tempo counts (confidence 0.7 or more).
truth = {}
for line in open(os.path.join(work, 'loops', 'loops.tsv')):
    path, bpm, bars, kind = line.rstrip('\n').split('\t')
    truth[path] = (float(bpm), int(bars), kind)
def near(est, bpm):
    return est > 0 and abs(est - bpm) <= 0.04 * bpm
loops = []
for line in open(os.path.join(work, 'loops.out')):
    if line.startswith('#'): continue
    f = line.rstrip('\n').split('\t')
    loops.append((f[0], int(f[3]), int(f[6])))
n = max(1, len(loops))
acc1 = sum(1 for p, b, _ in loops if near(b, truth[p][0]))
acc2 = sum(1 for p, b, _ in loops if any(near(b, truth[p][0] * m) for m in (1, 2, 0.5, 3, 1 / 3)))
print("== rendered loops (neutral names; half in a folder called \"loops\", half in a plain one)")
print('  files                 %d' % len(loops))
print('  tempo Acc1            %5.1f %% (%d/%d)' % (100.0 * acc1 / n, acc1, len(loops)))
print('  tempo Acc2            %5.1f %% (%d/%d)' % (100.0 * acc2 / n, acc2, len(loops)))
print('  loop                  %5.1f %% (%d/%d)' % (100.0 * sum(l[2] for l in loops) / n, sum(l[2] for l in loops), len(loops)))
for bars in (1, 2, 4, 8):
    sel = [l for l in loops if truth[l[0]][1] == bars]
    ok = sum(1 for p, b, _ in sel if near(b, truth[p][0]))
    print('    %d bar(s)            %5.1f %% (%d/%d)' % (bars, 100.0 * ok / max(1, len(sel)), ok, len(sel)))
# Where the misses are: octave errors gather at the ends of the tempo range, and loops
# without drums (bass, chords, strums) have no kick or snare to tell the beat.
for title, keep in (('drums, < 100 BPM', lambda t: ':' in t[2] and t[0] < 100),
                    ('drums, 100-139', lambda t: ':' in t[2] and 100 <= t[0] < 140),
                    ('drums, >= 140', lambda t: ':' in t[2] and t[0] >= 140),
                    ('no drums, < 100', lambda t: ':' not in t[2] and t[0] < 100),
                    ('no drums, >= 100', lambda t: ':' not in t[2] and t[0] >= 100)):
    sel = [l for l in loops if keep(truth[l[0]])]
    ok = sum(1 for p, b, _ in sel if near(b, truth[p][0]))
    dbl = sum(1 for p, b, _ in sel if near(b, 2 * truth[p][0]))
    half = sum(1 for p, b, _ in sel if near(b, truth[p][0] / 2))
    print('    %-19s tempo %5.1f %% (%d/%d), at double %d, at half %d' % (title, 100.0 * ok / max(1, len(sel)), ok, len(sel), dbl, half))
# A synthesised bass or chord layer over the drums should not move the tempo the drums give.
for title, keep in (('drums alone', lambda k: ':' in k and '+' not in k),
                    ('drums + bass', lambda k: k.endswith('+bass')),
                    ('drums + chords', lambda k: k.endswith('+chords'))):
    sel = [l for l in loops if keep(truth[l[0]][2])]
    ok = sum(1 for p, b, _ in sel if near(b, truth[p][0]))
    print('    %-19s tempo %5.1f %% (%d/%d)' % (title, 100.0 * ok / max(1, len(sel)), ok, len(sel)))
for title, inside in (('in a "loops" folder', True), ('in a plain folder', False)):
    sel = [l for l in loops if ('/loops/' in l[0]) == inside]
    ok = sum(1 for p, b, _ in sel if near(b, truth[p][0]))
    flagged = sum(l[2] for l in sel)
    print('    %-19s tempo %5.1f %% (%d/%d), loop %5.1f %% (%d/%d)' % (title, 100.0 * ok / max(1, len(sel)), ok, len(sel),
          100.0 * flagged / max(1, len(sel)), flagged, len(sel)))

# The kits' own instrument names against the category words.
right, total, wrong = 0, 0, []
for line in open(os.path.join(work, 'names.out')):
    name, got = line.rstrip('\n').rsplit('\t', 1)
    total += 1
    want = [int(l.split('\t')[0]) for l in open(os.path.join(work, 'names.tsv')) if l.rstrip('\n').split('\t', 1)[1] == name][0]
    if int(got) == want: right += 1
    else: wrong.append('%s (%s, want %d)' % (name, got, want))
print('== instrument names of the kits (drumkit.xml)')
print('  category              %5.1f %% (%d/%d)%s' % (100.0 * right / max(1, total), right, total,
      ('; missed: ' + ', '.join(wrong)) if wrong else ''))
PY
