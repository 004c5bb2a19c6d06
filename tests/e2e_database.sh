#!/bin/bash
# Records in other formats and straight into a private PostgreSQL server: TSV and CSV read
# back by their loaders, gzip outputs, and -D loading every file exactly once, whatever
# is killed or stopped when.
. "$(dirname "$0")/lib.sh"
. "$TESTS_DIR/pg.sh"
# The shim is preloaded before the sanitizers' runtime.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0"

# A value with a tab, a line feed, a backslash, a carriage return and a CDATA section, an
# empty one, and columns without value.
odd_conf() {
    printf '%s\n' "GLOBALS { FILE_MASK \"%3_%5.$1\" ABSENT_VALUES EMPTY $2 }" \
        'INPUTFILE "xml" { GENERATES MEASUREMENT { MEASUREMENTNAME "odd" GRANULARITY EVENT MATCH { NEEDS "r" }' \
        '  COLUMNS { ARGATTRIBUTE ( "r", "id" ) "id" ATTRIBUTE ( "r" -> "v" ) "v" ATTRIBUTE ( "r" -> "w" ) "w	x" } } }' >"$CASE/strandor.conf"
    printf '<d><r id="a&#9;b"><v>x&#10;y\\z&#13;</v><w>q,"r"</w></r><r id=""><v><![CDATA[c\td]]></v></r></d>' \
        >"$CASE/input/odd_20240101_1200.xml"
}

# Configuration faults of the formats: status 6 and the reason.
new_case formats
while IFS='|' read -r settings message; do
    printf 'GLOBALS { %s }\n' "$settings" >"$CASE/strandor.conf"
    convert
    expect_run "$settings" 6 "$message" "ERROR: error in configuration file"
done <<'TABLE'
OUTPUT_FORMAT TSV COLUMN_SEPARATOR "\"|ERROR: COLUMN_SEPARATOR "\" cannot be used with OUTPUT_FORMAT TSV: it must be a single ASCII character other than backslash, carriage return and line feed
OUTPUT_FORMAT TSV COLUMN_SEPARATOR "ab"|ERROR: COLUMN_SEPARATOR "ab" cannot be used with OUTPUT_FORMAT TSV: it must be a single ASCII character other than backslash, carriage return and line feed
OUTPUT_FORMAT CSV COLUMN_SEPARATOR ""|ERROR: COLUMN_SEPARATOR "" cannot be used with OUTPUT_FORMAT CSV: it must be a single ASCII character other than double quote, carriage return and line feed
COMPRESSION_LEVEL 0|ERROR: COMPRESSION_LEVEL 0 is out of range: it must be 1 to 9
COMPRESSION_LEVEL 10|ERROR: COMPRESSION_LEVEL 10 is out of range: it must be 1 to 9
TABLE

# TSV as COPY reads it, CSV as RFC 4180 says, each also gzip-compressed and read back.
for format in TSV CSV; do
    for gz in "" .gz; do
        new_case "odd_$format$gz"
        odd_conf "txt$gz" "OUTPUT_FORMAT $format"
        convert
        expect_status "$format$gz" 0
        out=$CASE/output/odd_odd_20240101_1200.txt$gz
        if [ -n "$gz" ]; then gzip -t "$out" && ok || fail "$format$gz: not a gzip file"; gzip -dc "$out" >"$CASE/plain"; else cp "$out" "$CASE/plain"; fi
        if [ $format = TSV ]; then
            expect_file "$format$gz" "$CASE/plain" 'id\tv\tw\\tx\na\\tb\tx\\ny\\\\z\\r\tq,"r"\n\tc\\td\t\\N\n'
        else
            expect_file "$format$gz" "$CASE/plain" 'id,v,w\tx\na\tb,"x\ny\\z\r","q,""r"""\n,c\td,\n'
            python3 -c 'import csv, sys; sys.exit(list(csv.reader(open(sys.argv[1], newline=""))) != [["id", "v", "w\tx"], ["a\tb", "x\ny\\z\r", "q,\"r\""], ["", "c\td", ""]])' \
                "$CASE/plain" && ok || fail "$format$gz: Python's csv reads other values"
            # pandas as the README reads CSV, straight from the output; Debian's, not a
            # Python of the user's.
            if /usr/bin/python3 -c 'import pandas' 2>/dev/null; then
                /usr/bin/python3 -c 'import pandas, sys
c = pandas.read_csv(sys.argv[1], dtype=str, keep_default_na=False, na_values=[""])
sys.exit(c.fillna("-").values.tolist() != [["a\tb", "x\ny\\z\r", "q,\"r\""], ["-", "c\td", "-"]])' "$out" && ok || fail "$format$gz: pandas reads other values"
            else
                skip "pandas not installed (package python3-pandas)"
            fi
        fi
    done
done
# A file delivered again finds its gzip output in place, byte for byte.
odd_conf txt.gz "OUTPUT_FORMAT CSV"
convert
expect_run "gzip output again" 0 "INFO: $CASE/output//odd_odd_20240101_1200.txt.gz is in place with the same content - odd_20240101_1200.xml was converted before"

new_case options
for conninfo in "dbname=x password=secret" "postgresql://u:secret@localhost/x"; do
    run_strandor -D "$conninfo"
    expect_run "-D $conninfo" 4 "ERROR: -D cannot be used: it holds a password; give it in PGPASSFILE (~/.pgpass) or PGPASSWORD instead"
    expect_no_log "-D $conninfo" secret
done
run_strandor -D "host"
expect_run "-D host" 4 'ERROR: -D cannot be used: missing "=" after "host" in connection info string'

pg_start || { finish; exit; }
export PGTZ=UTC

# The real files, as TSV files and loaded with -D -C: the same rows, column by column.
new_case real_pm
cp -r "$TESTS_DIR/cases/real_pm/input/." "$CASE/input/"
sed 's/^GLOBALS {/GLOBALS { OUTPUT_FORMAT TSV/' "$TESTS_DIR/cases/real_pm/strandor.conf" >"$CASE/strandor.conf"
cp -r "$CASE/input" "$CASE/load"
convert
run_strandor -c "$CASE/strandor.conf" -i "$CASE/load" -D "dbname=postgres" -C -m "$CASE/metrics"
expect_status "real files loaded" 1
expect_listing "real files loaded" "$CASE/load" "$(cat "$TESTS_DIR/cases/real_pm/remaining")"
grep -qx 'strandor_records_total{shard="0/1"} 12652' "$CASE/metrics" && ok || fail "real files: records in the metrics"
for table in omes counters counter_names counter_lists named named_lists suspect; do
    columns=$(head -qn1 "$CASE"/output/*_"$table"_R1.data | head -1 | sed 's/\t/", "/g')
    tail -qn +2 "$CASE"/output/*_"$table"_R1.data | sort >"$CASE/file_rows"
    psql_q "COPY (SELECT \"$columns\" FROM $table) TO STDOUT" | sort >"$CASE/db_rows"
    [ -s "$CASE/db_rows" ] && cmp -s "$CASE/file_rows" "$CASE/db_rows" && ok || fail "real files: table $table differs from its files"
done
expect_log "loaded" "INFO: A20181002.0000-1000-0015-1000_5G.xml: 71 records loaded into 6 tables"
[ "$(psql_q "SELECT count(*) FROM strandor_files")" = 11 ] && ok || fail "real files: the ledger lacks files"
# The README's command for TSV files.
psql_q "CREATE TABLE counters_again (LIKE counters)"
for f in "$CASE"/output/*_counters_R1.data; do
    "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -c "\\copy counters_again FROM '$f' (FORMAT text, HEADER MATCH)" || fail "\\copy $f"
done
[ "$(psql_q "SELECT count(*) FROM (SELECT * FROM counters EXCEPT ALL SELECT * FROM counters_again) d")" = 0 ] && ok || fail "\\copy of the files"

# Escapes arrive as the values were; a column without value arrives as NULL.
new_case odd_db
odd_conf txt ""
convert -D "dbname=postgres" -C
expect_status "odd values loaded" 0
[ "$(psql_q "SELECT count(*) FROM odd WHERE id = E'a\\tb' AND v = E'x\\ny\\\\z\\r' AND \"w	x\" = 'q,\"r\"'")" = 1 ] && ok || fail "odd values: first row"
[ "$(psql_q "SELECT count(*) FROM odd WHERE id = '' AND v = E'c\\td' AND \"w	x\" IS NULL")" = 1 ] && ok || fail "odd values: second row"

# Typed tables made by their users are filled without -C: absent values are NULL, not 0.
new_case typed
psql_q "CREATE TABLE typed (t timestamptz, n integer NOT NULL, c bigint)"
printf '%s\n' 'GLOBALS { TIME_FORMAT "yyyy-MM-dd hh:mm" ABSENT_VALUES EMPTY }' \
    'INPUTFILE "xml" { GENERATES MEASUREMENT { MEASUREMENTNAME "typed" GRANULARITY EVENT MATCH { NEEDS "r" }' \
    '  COLUMNS { UTC_FILESTAMP "t" ARGATTRIBUTE ( "r", "n" ) "n" ATTRIBUTE ( "r" -> "c" ) "c" } } }' >"$CASE/strandor.conf"
printf '<d><r n="1"><c>5000000000</c></r><r n="2"/></d>' >"$CASE/input/t_20240101_1215.xml"
convert -D "dbname=postgres"
expect_status "typed table" 0
[ "$(psql_q "SELECT string_agg(t || ' ' || n || ' ' || coalesce(c::text, 'null'), ',' ORDER BY n) FROM typed")" = \
    "2024-01-01 12:15:00+00 1 5000000000,2024-01-01 12:15:00+00 2 null" ] && ok || fail "typed table: $(psql_q 'SELECT * FROM typed')"
# A value the column's type refuses fails the file, which stays; nothing of it is loaded.
printf '<d><r n="3"/><r n="x"/></d>' >"$CASE/input/t_20240101_1230.xml"
mkdir "$CASE/bad"
convert -D "dbname=postgres" -e "$CASE/bad"
expect_run "refused value" 1 'ERROR: database: invalid input syntax for type integer: "x" (COPY typed, line 2, column n: "x")'
expect_listing "refused value quarantined" "$CASE/bad" t_20240101_1230.xml
[ "$(psql_q "SELECT count(*) FROM typed")" = 2 ] && ok || fail "refused value: rows of the failed file"
# A missing table, and the dry run's checks.
sed -i 's/"typed"/"missing"/' "$CASE/strandor.conf"
mv "$CASE/bad/t_20240101_1230.xml" "$CASE/input/t_20240101_1245.xml"
convert -D "dbname=postgres" -n
expect_run "dry run, missing table" 1 'ERROR: database: table "missing" does not exist' 'INFO: t_20240101_1245.xml: would load table "missing"'
convert -D "dbname=postgres"
expect_run "missing table" 1 'ERROR: database: relation "missing" does not exist'
expect_listing "missing table" "$CASE/input" t_20240101_1245.xml

# Killed before the commit, and after it before the input goes: a rerun loads every
# record exactly once.
new_case killed
counter_conf "$CASE/strandor.conf"
corpus "$CASE/input" 3 4
# Each file has a worker of its own, which commits once.
for shim in COMMIT:1:die COMMIT:1:kill; do
    STRANDOR_SHIM=$shim LD_PRELOAD=$SHIM convert -D "dbname=postgres" -C
done
expect_listing "killed after the commits" "$CASE/input" "f00001_20000101_0001.xml f00001_20000101_0002.xml f00001_20000101_0003.xml"
convert -D "dbname=postgres"
expect_run "rerun after kills" 0 "INFO: f00001_20000101_0001.xml was loaded before - removed" "INFO: f00001_20000101_0003.xml was loaded before - removed"
expect_listing "rerun after kills" "$CASE/input" ""
[ "$(psql_q "SELECT string_agg(v || ':' || n, ' ' ORDER BY v) FROM (SELECT v, count(*) n FROM v GROUP BY v) c")" = "1:4 2:4 3:4" ] \
    && ok || fail "killed: records $(psql_q 'SELECT v, count(*) FROM v GROUP BY v')"

# The server stops during a run: the files fail, stay, and load after its restart.
new_case stopped
counter_conf "$CASE/strandor.conf"
corpus "$CASE/input" 2 1 10
STRANDOR_SHIM=COMMIT:1:run STRANDOR_SHIM_RUN="kill -QUIT \$(head -1 $PG_DIR/data/postmaster.pid); while [ -e $PG_DIR/.s.PGSQL.$PG_PORT ]; do sleep 0.1; done" \
    LD_PRELOAD=$SHIM convert -t 1 -D "dbname=postgres"
expect_status "server stopped" 1
[ "$(grep -c '^ERROR: database: ' "$CASE/log")" = 2 ] && ok || fail "server stopped: not one error per file"
expect_listing "server stopped" "$CASE/input" "f00001_20000101_0010.xml f00001_20000101_0011.xml"
pg_restart_server
convert -D "dbname=postgres"
expect_status "after the restart" 0
[ "$(psql_q "SELECT count(*) FROM v WHERE v IN ('10', '11')")" = 2 ] && ok || fail "after the restart: rows"

finish
