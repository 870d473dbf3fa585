/*
 * Builds the Japanese sentences about checking files against published hashes and hands them back
 * as strings. Nothing here keeps state, reads a file or compares a hash: the caller has already
 * decided what happened and picks the matching text. Figures go through grouped and inputs are
 * named through input_label, which turns an index from 0 into a number from 1. The check flag
 * selects wording for a run that left no output behind, and the settling's failure texts end in
 * vote_kept.
 */
#include "text/hash_texts.h"

#include "text/numtext.h"
#include "text/texts.h"

namespace texts {
std::string hash_file_unreadable(const std::string& file) { return "ハッシュファイル " + file + " が読み込めません。"; }
std::string hash_file_without_lines(const std::string& file)
{
    return "ハッシュファイル " + file + " に SHA-256 の行がありません。";
}
std::string hash_file_without_hashes(const std::string& file)
{
    return "ハッシュファイル " + file + " にハッシュの行がありません。";
}
// The line number is printed as given, unlike an input's index, so the caller must count lines
// from 1.
std::string hash_file_malformed(const std::string& file, std::size_t line)
{
    return "ハッシュファイル " + file + " の " + grouped(line) + " 行目が XML として正しくありません。";
}
std::string hash_file_names_none(const std::string& file)
{
    return "ハッシュファイル " + file + " に出力ファイルか入力ファイルの名前の行がありません。";
}
std::string hash_file_ambiguous(const std::string& file, const std::string& label)
{
    return "ハッシュファイル " + file + " に同じ名前で違う " + label + " の行があります。";
}

std::string input_unhashable(int index, const std::string& name, const std::string& label)
{
    return input_label(index, name) + " の " + label + " が計算できません。";
}
std::string input_matches(int index, const std::string& name)
{
    return input_label(index, name) + " は公開されたハッシュと一致します。";
}
// A const at namespace scope is local to its file unless it was declared extern before; the
// header's declaration is what lets other files link to this one.
const char* const kNotCompared = "修復作業が途中で終わったため、SHA-256 は照合しませんでした。";
// The wording must stay in step with kNotCompared, which is this sentence with SHA-256 as its
// label.
std::string not_compared(const std::string& label)
{
    return "修復作業が途中で終わったため、" + label + " は照合しませんでした。";
}
std::string hash_matched(bool check, const std::string& label)
{
    return check ? "修復すれば、出力ファイルは公開された " + label + " と一致します。"
                 : "出力ファイルは公開された " + label + " と一致しました。";
}
std::string hash_mismatch(bool check, const std::string& label)
{
    return check ? "多数決の結果の " + label + " が公開された値と一致しません。"
                 : "出力ファイルの " + label + " が公開された値と一致しません。";
}
// The empty string lets callers append this without testing check themselves. It brings no
// separator, so the text before it must be a finished sentence.
std::string vote_kept(bool check) { return check ? "" : "出力ファイルは多数決の結果のままです。"; }
std::string output_copied(int index, const std::string& name)
{
    return "出力ファイルを" + input_label(index, name) + " と同じ内容にしました。";
}
const char* const kOutputIsStdout = "出力ファイルが標準出力のため、書き直せません。";
const char* const kOutputNotInPlace = "出力ファイルがパイプか装置のため、書き直せません。";

const char* const kNothingToSettle = "入れ替えを試せる損傷箇所がありません。";
std::string settle_begins(std::uint64_t stretches, std::uint64_t max_tries)
{
    return "損傷箇所の入れ替えを試します（" + grouped(stretches) + " か所、最大 " + grouped(max_tries) + " 回）。";
}
std::string settle_tries(std::uint64_t tries, std::uint64_t of) { return "試行 " + grouped(tries) + " / " + grouped(of); }
std::string settle_budget_spent(std::uint64_t tries, bool check, const std::string& label)
{
    return grouped(tries) + " 回試しましたが、公開された " + label + " と一致する組み合わせは見つかりませんでした。" +
           vote_kept(check);
}
// Unlike settle_budget_spent, this says that no combination is left, so it fits only a search that
// ran to its end.
std::string settle_all_tried(std::uint64_t tries, bool check, const std::string& label)
{
    return "組み合わせをすべて（" + grouped(tries) + " 回）試しましたが、公開された " + label + " と一致するものはありませんでした。" +
           vote_kept(check);
}
std::string settle_read_failed(bool check)
{
    return "入力ファイルが読み直せないため、入れ替えを中止しました。" + vote_kept(check);
}
// tries is worded as an ordinal, so it must count the matching try itself: a match on the first
// try is 1, not 0.
std::string settle_matched(std::uint64_t tries, std::uint64_t changed, const std::string& label)
{
    return grouped(tries) + " 回目で公開された " + label + " と一致しました。" + grouped(changed) +
           " か所を入力ファイルのバイトにします。";
}
std::string settled_stretch(std::uint64_t offset, std::uint64_t length, int index, const std::string& name)
{
    return stretch_text(offset, length) + ": " + input_label(index, name);
}
const char* const kSignatureUnchecked = "署名は確認していません。";
const char* const kWeakMatch = "CRC32 で一致しました（弱いハッシュです）";
}  // namespace texts
