#!/usr/bin/env bash
# Builds a software-centre catalogue from the installed window program the way
# distributions do (appstreamcli compose) and checks that what a user reads there
# survived: the Japanese summary and description, the keywords in both languages, the
# screenshot, the home page, the icon.
#
#   check-compose.sh BUILD APP_ID
set -euo pipefail
build=$1 app_id=$2
scratch=$(mktemp -d /tmp/trivot-compose.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

DESTDIR=$scratch/root cmake --install "$build" --prefix /usr --component window >/dev/null
report=$(appstreamcli compose --no-net --print-report=full --origin trivot \
  --result-root="$scratch/out" --hints-dir="$scratch/hints" "$scratch/root" 2>&1) ||
  { echo "compose: appstreamcli compose failed: $report" >&2; exit 1; }
catalog=$scratch/out/usr/share/swcatalog/xml/trivot.xml.gz
[ -f "$catalog" ] || { echo "compose: no catalogue was made: $report" >&2; exit 1; }
xml=$(zcat "$catalog")

failed=0
need() {
  grep -qF -- "$1" <<<"$xml" || { echo "compose: the catalogue lacks $2" >&2; failed=1; }
}
need "<id>$app_id</id>" "the component"
need '<summary xml:lang="ja">' "the Japanese summary"
need '<description xml:lang="ja">' "the Japanese description"
need '<keywords xml:lang="ja">' "the Japanese keywords"
need '<keyword>rescue</keyword>' "the English keywords"
need '<screenshot type="default">' "the screenshot"
need '<url type="homepage">' "the home page"
need '<icon type="cached"' "the icon"
# The Japanese description has as many paragraphs as the English one.
# (The component's own descriptions are indented by four, those of releases deeper.)
en=$(sed -n '/^    <description>/,/^    <\/description>/p' <<<"$xml" | grep -c '<p>' || true)
ja=$(sed -n '/^    <description xml:lang="ja">/,/^    <\/description>/p' <<<"$xml" | grep -c '<p>' || true)
[ "$ja" -ge 1 ] && [ "$ja" = "$en" ] ||
  { echo "compose: the Japanese description has $ja paragraphs, the English $en" >&2; failed=1; }
# The compose run's hints about our component (the yaml's last part, after the
# definitions of every tag): there must be none.
hints=$(sed -n '/^- Unit:/,$p' "$scratch/hints/trivot.hints.yaml" 2>/dev/null)
[[ $hints == *"Hints: []"* ]] || { echo "compose: hints: $hints" >&2; failed=1; }
[ $failed = 0 ] && echo "compose: the catalogue keeps the Japanese description, keywords, screenshot and home page"
exit $failed
