#!/usr/bin/env bash
# The vCard bridge against programs written elsewhere (Debian's packages,
# run on the system Python):
#  - khard reads alice's exported vdir (version 3.0 and 4.0) and prints the
#    names, e-mails, phones (by kind), the organisation, the note and the
#    address as alice's contacts hold them; a single-file export reads back
#    with Python's vobject. Cards that khard (3.0 and 4.0) and vobject wrote
#    import with the right fields; importing them again changes nothing, a
#    truncated card is skipped (exit code 1) while the good one before it
#    comes in; exporting to a vdir again writes nothing, a deleted contact's
#    file goes and the other files stay; --mirror removes contacts missing
#    from the cards.
#  - vdirsyncer syncs alice's exported vdir through a Radicale addressbook
#    into a second vdir; importing that into a fresh profile gives every
#    field of every contact equal to alice's, and exporting it again gives
#    the same UIDs. A change made in a third vdir and synced back arrives
#    as exactly one updated contact in alice's folder, and alice's update
#    mail brings it to bob.
# Radicale listens on a port the system picks, on loopback, and is stopped
# on the way out. KEEP=1 leaves the scratch folder.
set -euo pipefail
bin="$1"
work="$(mktemp -d /tmp/plexisync-vcard.XXXXXX)"
radicale_pid=""
cleanup() {
  if [ -n "$radicale_pid" ]; then
    kill "$radicale_pid" 2>/dev/null || true
    wait "$radicale_pid" 2>/dev/null || true
  fi
  if [ -n "${KEEP:-}" ]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM
export PLEXISYNC_HOME="$work/home"
unset PLEXISYNC_PROFILE
# The tools talk to the server on loopback; no proxy from the environment.
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
# khard, vdirsyncer, Radicale and vobject are Debian's: they run on the
# system Python whatever python3 comes first on PATH.
py=/usr/bin/python3

fail() { echo "FAIL: $*" >&2; exit 1; }
px() { "$bin" --batch "$@"; }
# Runs a command that must succeed, its output kept in $work/out.txt.
run() { "$bin" "$@" >"$work/out.txt" 2>&1 || { cat "$work/out.txt" >&2; fail "plexisync $*"; }; }
has() { grep -qF -- "$1" "$work/out.txt" || { cat "$work/out.txt" >&2; fail "${2:-no \"$1\"}"; }; }

# A vcard command with --json that must end with exit code $1 (1: a card
# was skipped); its report is kept in $work/report.json.
vcard() {
  local want="$1" rc=0
  shift
  "$bin" --batch "$@" --json >"$work/report.json" 2>"$work/report.err" || rc=$?
  [ "$rc" = "$want" ] || { cat "$work/report.json" "$work/report.err" >&2; fail "plexisync $* ended with $rc, not $want"; }
}
# The report's counts, e.g. counts 'created=2 unchanged=1' "what"; no card
# may have been skipped. Export and import reports have the same keys, so a
# script reading them needs no case for each.
counts() {
  "$py" - "$1" "$work/report.json" <<'PY' || { cat "$work/report.json" >&2; fail "${2:-report}: wanted $1"; }
import json, sys
d = json.load(open(sys.argv[2], encoding="utf-8"))
want = {k: int(v) for k, v in (w.split("=") for w in sys.argv[1].split())}
missing = {"created", "updated", "unchanged", "removed", "written", "skipped", "notes"} - set(d)
if missing:
    print(f"  the report has no {', '.join(sorted(missing))}", file=sys.stderr)
sys.exit(0 if not missing and all(d.get(k) == v for k, v in want.items()) and d.get("skipped") == [] else 1)
PY
}
# A Python check on the JSON documents given as files; `d` is the first,
# `e` the second.
check() {
  local expr="$1" msg="$2"
  shift 2
  "$py" - "$expr" "$@" <<'PY' || { for f in "$@"; do echo "--- $f" >&2; cat "$f" >&2; done; fail "$msg"; }
import json, sys
docs = [json.load(open(p, encoding="utf-8")) for p in sys.argv[2:]]
d = docs[0]; e = docs[1] if len(docs) > 1 else None
by = lambda doc: {c["fullName"]: c for c in doc}
sys.exit(0 if eval("(" + sys.argv[1] + ")") else 1)
PY
}
# Every contact of a folder as a JSON list of `contact show --json` documents.
dump() {
  local who="$1" folder="$2" out="$3" id sep=""
  px -p "$who" contact list "$folder" --json >"$work/list.json"
  {
    echo "["
    for id in $("$py" -c 'import json,sys; print(" ".join(c["entryId"] for c in json.load(open(sys.argv[1]))))' \
      "$work/list.json"); do
      printf '%s' "$sep"
      px -p "$who" contact show "$folder" "$id" --json
      sep=","
    done
    echo "]"
  } >"$out"
}
# A contact's properties must hold the wanted ones (a Python dict; line
# breaks compare as LF). A key of several names with a set: those fields
# hold these values in any order; a list: the categories, in any order;
# the key "*": some field holds the value.
expect() {
  local who="$1" folder="$2" name="$3" want="$4"
  px -p "$who" contact show "$folder" "$name" --json >"$work/show.json" || fail "$who: no contact $name in $folder"
  "$py" - "$want" "$work/show.json" "$name" <<'PY' || fail "$who: the fields of $name in $folder"
import json, re, sys
want = eval(sys.argv[1])
p = {k: v.replace("\r\n", "\n") for k, v in json.load(open(sys.argv[2], encoding="utf-8"))["properties"].items()}
bad = []
for k, v in want.items():
    if k == "*":
        got, ok = "(no field)", v in p.values()
    elif isinstance(v, set):
        got = {p.get(f, "") for f in k.split()} - {""}
        ok = got == v
    elif isinstance(v, list):
        got = {c for c in re.split(r"\s*[,;]\s*", p.get(k, "")) if c}
        ok = got == set(v)
    else:
        got = p.get(k, "")
        ok = got == v
    if not ok:
        bad.append(f"  {k}: got {got!r}, wanted {v!r}")
if bad:
    print("\n".join(bad), file=sys.stderr)
sys.exit(1 if bad else 0)
PY
}
# Two dumps hold the same contacts with every field equal (the ids, times
# and the read state of the items aside).
same_fields() {
  "$py" - "$1" "$2" <<'PY' || fail "$3"
import json, sys
skip = {"EntryID", "CreationTime", "LastModificationTime", "UnRead"}
a, b = ({c["fullName"]: {k: v for k, v in c["properties"].items() if k not in skip}
         for c in json.load(open(p, encoding="utf-8"))} for p in sys.argv[1:3])
bad = []
if sorted(a) != sorted(b):
    bad.append(f"  contacts {sorted(a)} != {sorted(b)}")
for n in sorted(set(a) & set(b)):
    for k in sorted(set(a[n]) | set(b[n])):
        if a[n].get(k) != b[n].get(k):
            bad.append(f"  {n}: {k}: {a[n].get(k)!r} != {b[n].get(k)!r}")
if bad:
    print("\n".join(bad), file=sys.stderr)
sys.exit(1 if bad else 0)
PY
}
# The .vcf files of a vdir, one name a line.
cards() { (cd "$1" && ls -1 -- *.vcf 2>/dev/null | sort) || true; }
kh() { /usr/bin/khard -c "$work/khard.conf" "$@" 2>"$work/khard.err" || { cat "$work/khard.err" >&2; fail "khard $*"; }; }
# vdirsyncer on the scratch config; discover is answered "y" (create the
# missing collection), sync must never ask.
vds() {
  local input=/dev/null
  [ "$1" = discover ] && input="$work/yes.txt"
  /usr/bin/vdirsyncer "$@" <"$input" >"$work/vds.txt" 2>&1 || { cat "$work/vds.txt" >&2; fail "vdirsyncer $*"; }
}
printf 'y\ny\ny\n' >"$work/yes.txt"

for who in "alice|Alice Adams" "bob|Bob Brown" "carol|Carol Cole"; do
  IFS='|' read -r name display <<<"$who"
  px profile create "$name" --name "$display" --address "$name@example.org" \
    --answer OK --answer Yes --answer OK >/dev/null
  # Updates go out by the update command only.
  px -p "$name" options --set AutoUpdate=0 >/dev/null
done
px -p alice contact add Contacts --set FullName="Bob Brown" --set Email1Address=bob@example.org >/dev/null
px -p alice folder add Contacts/Team >/dev/null
# Values with commas, semicolons, a backslash, line breaks and a note line
# long enough (in UTF-8) to be folded.
long="Line two:$(printf ' ąčęėįšųūž%.0s' 1 2 3 4 5 6 7 8 9)"
px -p alice contact add Contacts/Team --set FullName="Žaneta Šimkutė" --set FirstName="Žaneta" \
  --set LastName="Šimkutė" --set NickName="Žana" \
  --set Email1Address=zaneta@example.lt --set Email2Address=z.simkute@example.org \
  --set Email3Address=zaneta.home@example.net \
  --set BusinessTelephoneNumber="+370 5 123 4567" --set HomeTelephoneNumber="+370 5 765 4321" \
  --set MobileTelephoneNumber="+370 612 34567" --set BusinessFaxNumber="+370 5 123 4568" \
  --set CompanyName="Vilnius, Kaunas & Co" --set Department="R;D" --set JobTitle="Engineer, senior" \
  --set Profession="Chemist" --set Birthday=5/17/1990 --set Categories="Team, Lithuania" \
  --set BusinessAddressStreet=$'Gedimino pr. 9\nFloor 3' --set BusinessAddressCity=Vilnius \
  --set BusinessAddressPostalCode=01103 --set BusinessAddressCountry=Lithuania \
  --set WebPage=https://example.lt/zaneta --set Hobby='chess, go; C:\games' \
  --set Body=$'Line one, with comma; and semicolon\n'"$long" >/dev/null
px -p alice contact add Contacts/Team --set FullName="Dan Diaz" --set FirstName=Dan --set LastName=Diaz \
  --set MiddleName=Q. --set Title=Dr. --set Suffix=Jr. --set Email1Address=dan@example.com \
  --set JobTitle="Team member" --set MobileTelephoneNumber="+1 555 0100" --set HomeFaxNumber="+1 555 0101" \
  --set PagerNumber="+1 555 0102" --set CarTelephoneNumber="+1 555 0103" --set ISDNNumber="+1 555 0104" \
  --set HomeAddressStreet="1 Main St" --set HomeAddressCity=Springfield --set HomeAddressState=IL \
  --set HomeAddressPostalCode=62701 --set HomeAddressCountry=USA >/dev/null
px -p alice contact add Contacts/Team --set FullName="Eve Evans" --set Email1Address=eve@example.org \
  --set OtherAddressCity=Paris --set OtherAddressCountry=France --set Gender=1 \
  --set Anniversary=6/1/2015 >/dev/null
dump alice Contacts/Team "$work/alice.json"

# ---- khard reads alice's export ----
vcard 0 -p alice vcard export Contacts/Team "$work/khard/team"
counts 'written=3 unchanged=0 removed=0' "the first export"
# One <UID>.vcf a contact, the UID being the contact's id here.
"$py" - "$work/alice.json" <(cards "$work/khard/team") <<'PY' || fail "the vdir's files are not <id>.vcf"
import json, sys
ids = sorted(c["entryId"].upper() + ".VCF" for c in json.load(open(sys.argv[1])))
sys.exit(0 if sorted(l.strip().upper() for l in open(sys.argv[2])) == ids else 1)
PY
vcard 0 -p alice vcard export Contacts/Team "$work/khard/team4" --version 4.0
mkdir -p "$work/khard/new"
cat >"$work/khard.conf" <<EOF
[general]
editor = /bin/false
merge_editor = /bin/false
[contact table]
display = formatted_name
[vcard]
preferred_version = 3.0
[addressbooks]
[[team]]
path = $work/khard/team
[[team4]]
path = $work/khard/team4
[[new]]
path = $work/khard/new
EOF
for book in team team4; do
  kh list -p -a "$book" >"$work/khard-list.txt"
  kh email -p --remove-first-line -a "$book" >"$work/khard-email.txt"
  kh phone -p -a "$book" >"$work/khard-phone.txt"
  "$py" - "$work/alice.json" "$work" "$book" <<'PY' || fail "khard's $book address book differs from alice's contacts"
import json, sys
contacts = json.load(open(sys.argv[1], encoding="utf-8"))
work, book = sys.argv[2], sys.argv[3]
rows = lambda name: [l.rstrip("\n").split("\t") for l in open(f"{work}/khard-{name}.txt", encoding="utf-8") if l.strip()]
bad = []
def same(what, got, want):
    if got != want:
        bad.append(f"  {book}: {what}: khard {sorted(got)} != {sorted(want)}")
same("uid, name", {(r[0].upper(), r[1]) for r in rows("list")},
     {(c["entryId"].upper(), c["fullName"]) for c in contacts})
emails = {(r[0], r[1]): r[2].lower() for r in rows("email")}
same("e-mails", set(emails), {(c["properties"][f], c["fullName"]) for c in contacts
                              for f in ("Email1Address", "Email2Address", "Email3Address") if f in c["properties"]})
for c in contacts:
    if "Email2Address" in c["properties"] and "pref" not in emails.get((c["properties"]["Email1Address"], c["fullName"]), ""):
        bad.append(f"  {book}: {c['fullName']}'s first e-mail is not the preferred one: {emails}")
# Each phone by its kind: the type words it must carry and those it must not.
kinds = {"BusinessTelephoneNumber": ({"work"}, {"fax", "home", "cell"}),
         "HomeTelephoneNumber": ({"home"}, {"fax", "work", "cell"}),
         "MobileTelephoneNumber": ({"cell"}, {"fax", "home", "work"}),
         "BusinessFaxNumber": ({"work", "fax"}, {"home"}),
         "HomeFaxNumber": ({"home", "fax"}, {"work"}),
         "PagerNumber": ({"pager"}, {"fax"}),
         "CarTelephoneNumber": ({"car"}, {"fax"}),
         "ISDNNumber": ({"isdn"}, {"fax"})}
phones = {(r[0], r[1]): set(r[2].lower().replace(" ", "").split(",")) for r in rows("phone")}
same("phones", set(phones), {(c["properties"][f], c["fullName"]) for c in contacts for f in kinds if f in c["properties"]})
for c in contacts:
    for f, (must, mustnt) in kinds.items():
        t = phones.get((c["properties"].get(f), c["fullName"]))
        if t is not None and (not must <= t or t & mustnt):
            bad.append(f"  {book}: {c['fullName']}'s {f} has the type {sorted(t)}")
if bad:
    print("\n".join(bad), file=sys.stderr)
sys.exit(1 if bad else 0)
PY
done
# The details of one contact as khard shows them (its YAML form).
zaneta="$("$py" -c 'import json,sys; print({c["fullName"]: c["entryId"] for c in json.load(open(sys.argv[1]))}["Žaneta Šimkutė"])' \
  "$work/alice.json")"
for book in team team4; do
  kh show --format yaml -a "$book" "uid:$zaneta" >"$work/khard-show.yaml"
  "$py" - "$work/khard-show.yaml" "$work/alice.json" <<'PY' || { cat "$work/khard-show.yaml" >&2; fail "khard shows Žaneta ($book) wrongly"; }
import json, sys, yaml
y = yaml.safe_load(open(sys.argv[1], encoding="utf-8"))
p = {c["fullName"]: c for c in json.load(open(sys.argv[2], encoding="utf-8"))}["Žaneta Šimkutė"]["properties"]
work = [v for k, v in (y.get("Address") or {}).items() if "work" in k.lower()]
got = (y["Formatted name"], y["First name"], y["Last name"], y["Organisation"], y["Title"], y["Role"],
       str(y["Birthday"]), y["Note"], work[0]["Street"] if work else None, work[0]["City"] if work else None)
want = (p["FullName"], p["FirstName"], p["LastName"], [[p["CompanyName"], p["Department"]]], p["JobTitle"],
        p["Profession"], "1990-05-17", p["Body"].replace("\r\n", "\n"), p["BusinessAddressStreet"].replace("\r\n", "\n"),
        p["BusinessAddressCity"])
for g, w in zip(got, want):
    if g != w:
        print(f"  khard {g!r} != {w!r}", file=sys.stderr)
sys.exit(0 if got == want else 1)
PY
done
# The 4.0 cards read back into another profile give every field as alice has it.
px -p carol folder add Contacts/Team4 >/dev/null
vcard 0 -p carol vcard import Contacts/Team4 "$work/khard/team4"
counts 'created=3 updated=0 unchanged=0 removed=0' "the import of the 4.0 export"
dump carol Contacts/Team4 "$work/carol.json"
same_fields "$work/alice.json" "$work/carol.json" "the contacts read back from version 4.0 differ from alice's"
# A second export finds every file up to date.
vcard 0 -p alice vcard export Contacts/Team "$work/khard/team"
counts 'written=0 unchanged=3 removed=0' "an export of an unchanged folder"
# One file of many cards reads back with vobject.
vcard 0 -p alice vcard export Contacts/Team "$work/team.vcf"
counts 'written=3' "the export to one file"
"$py" - "$work/team.vcf" "$work/alice.json" <<'PY' || fail "vobject reads team.vcf wrongly"
import json, sys, vobject
cards = list(vobject.readComponents(open(sys.argv[1], encoding="utf-8").read()))
alice = json.load(open(sys.argv[2], encoding="utf-8"))
got = sorted((c.uid.value.upper(), c.fn.value, c.version.value) for c in cards)
want = sorted((c["entryId"].upper(), c["fullName"], "3.0") for c in alice)
if got != want:
    print(f"  vobject read {got}, wanted {want}", file=sys.stderr)
sys.exit(0 if got == want else 1)
PY

# ---- Cards from khard and from vobject come in ----
cat >"$work/ola.yaml" <<'EOF'
Formatted name: Ola Nordmann
First name: Ola
Last name: Nordmann
Organisation:
  -   - Fjord AS
      - Sales
Title: Seller
Role: Negotiator
Birthday: 1985-03-14
Phone:
    cell: "+47 912 34 567"
    work: "+47 22 12 34 56"
Email:
    work: ola@fjord.example
    home: ola.n@example.no
Address:
    work:
        Street: Storgata 1
        Code: "0155"
        City: Oslo
        Country: Norway
Categories:
    - Customers
    - Norway
Webpage: https://fjord.example/ola
Note: |
    First line, with comma; semicolon
    Second line
EOF
cat >"$work/saoirse.yaml" <<'EOF'
Formatted name: Saoirse Ní Bhriain
First name: Saoirse
Last name: Ní Bhriain
Organisation: Ceol Teo
Birthday: 1992-11-30
Phone:
    cell: "+353 87 123 4567"
    home: "+353 1 765 4321"
Email:
    pref: saoirse@ceol.example
Note: "One, two; three"
EOF
kh new -a new -i "$work/ola.yaml" >/dev/null </dev/null
kh new -a new --vcard-version 4.0 -i "$work/saoirse.yaml" >/dev/null </dev/null
[ "$(cards "$work/khard/new" | wc -l)" = 2 ] || fail "khard did not write two cards"
"$py" - "$work/vobject.vcf" <<'PY'
import sys, vobject
def card(uid, fn, n):
    c = vobject.vCard()
    c.add("uid").value = uid
    c.add("fn").value = fn
    c.add("n").value = n
    return c
j = card("urn:uuid:5f0c1b7e-2a44-4c1e-9d3b-6a1f0e9c2d11", "Dr. Jürgen Karl Müller Jr.",
         vobject.vcard.Name(family="Müller", given="Jürgen", additional="Karl", prefix="Dr.", suffix="Jr."))
# The preferred address second: it is still the first e-mail.
for value, types in (("jm@example.com", ["INTERNET"]), ("juergen@example.de", ["INTERNET", "PREF"])):
    e = j.add("email"); e.value = value; e.type_paramlist = types
for value, types in (("+49 30 1111", ["WORK", "FAX"]), ("+49 30 2222", ["HOME", "VOICE"]), ("+49 170 3333", ["PAGER"])):
    t = j.add("tel"); t.value = value; t.type_paramlist = types
j.add("org").value = ["Müller, Schmidt & Co", "Einkauf; Logistik"]
a = j.add("adr")
a.value = vobject.vcard.Address(street="Hauptstr. 1\nHinterhaus", city="Berlin", code="10115", country="Germany")
a.type_paramlist = ["HOME"]
j.add("note").value = "Eins, zwei; drei\nvier"
j.add("categories").value = ["Kunden", "Berlin"]
j.add("bday").value = "1970-01-02"
j.add("title").value = "Leiter, Einkauf"
j.add("url").value = "https://example.de/jm"
a = card("amelie-dupont@example.fr", "Amélie Dupont", vobject.vcard.Name(family="Dupont", given="Amélie"))
t = a.add("tel"); t.value = "+33 6 12 34 56 78"; t.type_paramlist = ["CELL"]
a.add("x-plexisync-spouse").value = "Luc Dupont"
with open(sys.argv[1], "w", encoding="utf-8", newline="") as f:
    f.write(j.serialize() + a.serialize())
PY
px -p alice folder add Contacts/Imported >/dev/null
vcard 0 -p alice vcard import Contacts/Imported "$work/khard/new"
counts 'created=2 updated=0 unchanged=0 removed=0' "the import of khard's cards"
vcard 0 -p alice vcard import Contacts/Imported "$work/vobject.vcf"
counts 'created=2 updated=0 unchanged=0 removed=0' "the import of vobject's cards"
expect alice Contacts/Imported "Ola Nordmann" '{"FullName": "Ola Nordmann", "FirstName": "Ola", "LastName": "Nordmann",
  "CompanyName": "Fjord AS", "Department": "Sales", "JobTitle": "Seller", "Profession": "Negotiator",
  "Birthday": "3/14/1985", "MobileTelephoneNumber": "+47 912 34 567", "BusinessTelephoneNumber": "+47 22 12 34 56",
  "Email1Address Email2Address": {"ola@fjord.example", "ola.n@example.no"},
  "BusinessAddressStreet": "Storgata 1", "BusinessAddressPostalCode": "0155", "BusinessAddressCity": "Oslo",
  "BusinessAddressCountry": "Norway", "Categories": ["Customers", "Norway"], "*": "https://fjord.example/ola",
  "Body": "First line, with comma; semicolon\nSecond line"}'
expect alice Contacts/Imported "Saoirse Ní Bhriain" '{"FullName": "Saoirse Ní Bhriain", "FirstName": "Saoirse",
  "LastName": "Ní Bhriain", "CompanyName": "Ceol Teo", "Birthday": "11/30/1992",
  "MobileTelephoneNumber": "+353 87 123 4567", "HomeTelephoneNumber": "+353 1 765 4321",
  "Email1Address": "saoirse@ceol.example", "Body": "One, two; three"}'
expect alice Contacts/Imported "Dr. Jürgen Karl Müller Jr." '{"LastName": "Müller", "FirstName": "Jürgen",
  "MiddleName": "Karl", "Title": "Dr.", "Suffix": "Jr.", "Email1Address": "juergen@example.de",
  "Email2Address": "jm@example.com", "BusinessFaxNumber": "+49 30 1111", "HomeTelephoneNumber": "+49 30 2222",
  "PagerNumber": "+49 170 3333", "CompanyName": "Müller, Schmidt & Co", "Department": "Einkauf; Logistik",
  "HomeAddressStreet": "Hauptstr. 1\nHinterhaus", "HomeAddressCity": "Berlin", "HomeAddressPostalCode": "10115",
  "HomeAddressCountry": "Germany", "Body": "Eins, zwei; drei\nvier", "Categories": ["Kunden", "Berlin"],
  "Birthday": "1/2/1970", "JobTitle": "Leiter, Einkauf", "*": "https://example.de/jm"}'
expect alice Contacts/Imported "Amélie Dupont" '{"LastName": "Dupont", "FirstName": "Amélie",
  "MobileTelephoneNumber": "+33 6 12 34 56 78", "Spouse": "Luc Dupont"}'
# The identities made from the foreign UIDs stay the same: importing the
# same cards again finds every contact unchanged.
vcard 0 -p alice vcard import Contacts/Imported "$work/khard/new"
counts 'created=0 updated=0 unchanged=2 removed=0' "a second import of khard's cards"
vcard 0 -p alice vcard import Contacts/Imported "$work/vobject.vcf"
counts 'created=0 updated=0 unchanged=2 removed=0' "a second import of vobject's cards"
# A truncated card is skipped, with its file and line; the card before it comes in.
{
  printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:good-card-1\r\nFN:Good Card\r\nN:Card;Good;;;\r\nEND:VCARD\r\n'
  printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nUID:cut-card-2\r\nFN:Cut Card\r\n'
} >"$work/cut.vcf"
vcard 1 -p alice vcard import Contacts/Imported "$work/cut.vcf"
check 'd["created"] == 1 and len(d["skipped"]) == 1 and d["skipped"][0]["file"].endswith("cut.vcf")
       and 7 <= d["skipped"][0]["line"] <= 11 and d["skipped"][0]["reason"]' \
  "the truncated card's report" "$work/report.json"
px -p alice contact list Contacts/Imported --json >"$work/imported.json"
check 'sorted(by(d)) == sorted(["Amélie Dupont", "Dr. Jürgen Karl Müller Jr.", "Good Card", "Ola Nordmann",
       "Saoirse Ní Bhriain"])' "the imported folder's contacts" "$work/imported.json"

# ---- Exporting to a vdir mirrors the folder ----
vcard 0 -p alice vcard export Contacts/Imported "$work/imported"
counts 'written=5 unchanged=0 removed=0' "the export of the imported folder"
cards "$work/imported" | grep -qvE '^[0-9A-Fa-f]{48}\.vcf$' && fail "a card of a foreign UID is not named by a 48-digit id"
# vdirsyncer keeps files of its own beside the cards: they stay.
echo "Imported" >"$work/imported/displayname"
cards "$work/imported" >"$work/before.txt"
px -p alice contact delete Contacts/Imported "Good Card" >/dev/null
vcard 0 -p alice vcard export Contacts/Imported "$work/imported"
counts 'written=0 unchanged=4 removed=1' "the export after a deletion"
[ "$(comm -23 "$work/before.txt" <(cards "$work/imported") | wc -l)" = 1 ] || fail "not one file removed"
[ -f "$work/imported/displayname" ] || fail "the export removed a file that is no card"
# --mirror removes the contacts the cards do not hold.
vcard 0 -p alice vcard import Contacts/Imported "$work/vobject.vcf" --mirror
counts 'created=0 updated=0 unchanged=2 removed=2' "an import with --mirror"
px -p alice contact list Contacts/Imported --json >"$work/imported.json"
check 'sorted(by(d)) == ["Amélie Dupont", "Dr. Jürgen Karl Müller Jr."]' "the folder after --mirror" "$work/imported.json"

# ---- Through a CardDAV server with vdirsyncer ----
mkdir -p "$work/radicale"
cat >"$work/radicale.conf" <<EOF
[server]
# Port 0: the system picks a free port; the log says which.
hosts = 127.0.0.1:0
[auth]
type = none
[rights]
type = owner_only
[storage]
filesystem_folder = $work/radicale/collections
[web]
type = none
[logging]
level = info
EOF
"$py" -m radicale --config "$work/radicale.conf" >"$work/radicale.log" 2>&1 &
radicale_pid=$!
port=""
for _ in $(seq 100); do
  kill -0 "$radicale_pid" 2>/dev/null || { cat "$work/radicale.log" >&2; fail "Radicale ended"; }
  if grep -q "Radicale server ready" "$work/radicale.log"; then
    port="$(sed -n "s/.*Listening on '\[127\.0\.0\.1\]:\([0-9]*\)'.*/\1/p" "$work/radicale.log" | head -n 1)"
    break
  fi
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/radicale.log" >&2; fail "Radicale is not listening after 10 seconds"; }
# Vdirs A (alice's export), B (read back) and C (changed elsewhere), each
# holding the collection "team", all synced with the server's /alice/team/.
export VDIRSYNCER_CONFIG="$work/vdirsyncer.conf"
{
  printf '[general]\nstatus_path = "%s/vdirsyncer-status/"\n' "$work"
  for v in a b c; do
    printf '\n[pair team_%s]\na = "vdir_%s"\nb = "server"\ncollections = ["team"]\n' "$v" "$v"
    printf '\n[storage vdir_%s]\ntype = "filesystem"\npath = "%s/vdir-%s/"\nfileext = ".vcf"\n' "$v" "$work" "$v"
  done
  # Radicale without authentication takes any password.
  printf '\n[storage server]\ntype = "carddav"\nurl = "http://127.0.0.1:%s/"\nusername = "alice"\npassword = "x"\n' "$port"
} >"$VDIRSYNCER_CONFIG"

run -p alice --batch share Contacts/Team --add "Bob Brown" --send
run -p alice --batch send-receive
run -p bob --batch send-receive
has "Personal Folders/Contacts/Team: new folder, 3 contacts arrived"
vcard 0 -p alice vcard export Contacts/Team "$work/vdir-a/team"
counts 'written=3' "the export to vdir A"
# A member's copy carries the same identities: bob's export agrees card for
# card with alice's.
vcard 0 -p bob vcard export Contacts/Team "$work/bob-vdir"
[ "$(cards "$work/bob-vdir")" = "$(cards "$work/vdir-a/team")" ] || fail "bob's export has other UIDs than alice's"
vds discover team_a
vds sync team_a
vds discover team_b
vds sync team_b
[ "$(cards "$work/vdir-b/team" | wc -l)" = 3 ] || fail "vdir B does not hold three cards"
# Read back into a fresh profile: every field as alice has it, and the
# same UIDs when exported again.
px -p carol folder add Contacts/Team >/dev/null
vcard 0 -p carol vcard import Contacts/Team "$work/vdir-b/team"
counts 'created=3 updated=0 unchanged=0 removed=0' "carol's import of vdir B"
dump alice Contacts/Team "$work/alice.json"
dump carol Contacts/Team "$work/carol.json"
same_fields "$work/alice.json" "$work/carol.json" "carol's contacts from the server differ from alice's"
vcard 0 -p carol vcard export Contacts/Team "$work/carol-vdir"
[ "$(cards "$work/carol-vdir")" = "$(cards "$work/vdir-b/team")" ] || fail "carol's export has other UIDs than vdir B"

# Someone changes Dan's job title and mobile number in vdir C; the change
# goes up to the server and comes down into vdir A.
vds discover team_c
vds sync team_c
dan="$(grep -l "^FN:Dan Diaz" "$work"/vdir-c/team/*.vcf)" || fail "no card of Dan Diaz in vdir C"
sed -i -e 's/^TITLE:.*/TITLE:Team lead/' -e 's/^\(TEL;[^:]*CELL[^:]*:\(tel:\)\?\).*/\1+1 555 0199/I' "$dan"
grep -q "^TITLE:Team lead" "$dan" && grep -q "+1 555 0199" "$dan" || { cat "$dan" >&2; fail "the edit of vdir C"; }
vds sync team_c
vds sync team_a
grep -q "^TITLE:Team lead" "$work/vdir-a/team/$(basename "$dan")" || fail "the change did not reach vdir A"
vcard 0 -p alice vcard import Contacts/Team "$work/vdir-a/team"
counts 'created=0 updated=1 unchanged=2 removed=0' "alice's import of the changed vdir A"
expect alice Contacts/Team "Dan Diaz" '{"JobTitle": "Team lead", "MobileTelephoneNumber": "+1 555 0199",
  "PagerNumber": "+1 555 0102"}'
run -p alice --batch update Contacts/Team
has "Sent 1 update mail"
run -p alice --batch send-receive
run -p bob send-receive --answer Yes
expect bob Contacts/Team "Dan Diaz" '{"JobTitle": "Team lead", "MobileTelephoneNumber": "+1 555 0199"}'

echo "vCard bridge: khard, vobject, vdirsyncer and Radicale read and wrote alice's contacts; a change made elsewhere reached bob"
