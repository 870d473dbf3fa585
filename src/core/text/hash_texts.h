// SPDX-License-Identifier: MIT
// The texts of the verification by a published SHA-256: the hash file's refusals, the
// inputs' hashes, the verdict, the copy of a matching input, the settling and the
// mending. check: the run was a check, which wrote no output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace texts {
// ハッシュファイル … が読み込めません。
std::string hash_file_unreadable(const std::string& file);
// ハッシュファイル … に SHA-256 の行がありません。
std::string hash_file_without_lines(const std::string& file);
// ハッシュファイル … にハッシュの行がありません。 (a file of no form read, or of no SHA-256 line
// where only SHA-256 was asked)
std::string hash_file_without_hashes(const std::string& file);
// ハッシュファイル … の N 行目が XML として正しくありません。
std::string hash_file_malformed(const std::string& file, std::size_t line);
// ハッシュファイル … に出力ファイルか入力ファイルの名前の行がありません。
std::string hash_file_names_none(const std::string& file);
// ハッシュファイル … に同じ名前で違う SHA-256 の行があります。
std::string hash_file_ambiguous(const std::string& file, const std::string& label = "SHA-256");

// Input index (from 0): 入力ファイル[N] … の SHA-256 が計算できません。
std::string input_unhashable(int index, const std::string& name, const std::string& label = "SHA-256");
// 入力ファイル[N] … は公開されたハッシュと一致します。
std::string input_matches(int index, const std::string& name);
extern const char* const kNotCompared;  // 修復作業が途中で終わったため、SHA-256 は照合しませんでした。
std::string not_compared(const std::string& label);  // the same for another algorithm
// 出力ファイルは公開された SHA-256 と一致しました。 (a check: 修復すれば、…と一致します。)
std::string hash_matched(bool check, const std::string& label = "SHA-256");
// 出力ファイルの SHA-256 が公開された値と一致しません。 (a check: 多数決の結果の …)
std::string hash_mismatch(bool check, const std::string& label = "SHA-256");
// 出力ファイルは多数決の結果のままです。 ("" for a check): after each reason the output stays.
std::string vote_kept(bool check);
// 出力ファイルを入力ファイル[N] … と同じ内容にしました。
std::string output_copied(int index, const std::string& name);
extern const char* const kOutputIsStdout;      // 出力ファイルが標準出力のため、書き直せません。
extern const char* const kOutputNotInPlace;    // 出力ファイルがパイプか装置のため、書き直せません。

extern const char* const kNothingToSettle;  // 入れ替えを試せる損傷箇所がありません。
// 損傷箇所の入れ替えを試します（N か所、最大 M 回）。
std::string settle_begins(std::uint64_t stretches, std::uint64_t max_tries);
// 試行 N / M: the settling's progress.
std::string settle_tries(std::uint64_t tries, std::uint64_t of);
// N 回試しましたが、公開された SHA-256 と一致する組み合わせは見つかりませんでした。 and vote_kept.
std::string settle_budget_spent(std::uint64_t tries, bool check, const std::string& label = "SHA-256");
// 組み合わせをすべて（N 回）試しましたが、公開された SHA-256 と一致するものはありませんでした。 and vote_kept.
std::string settle_all_tried(std::uint64_t tries, bool check, const std::string& label = "SHA-256");
// 入力ファイルが読み直せないため、入れ替えを中止しました。 and vote_kept.
std::string settle_read_failed(bool check);
// N 回目で公開された SHA-256 と一致しました。M か所を入力ファイルのバイトにします。
std::string settle_matched(std::uint64_t tries, std::uint64_t changed, const std::string& label = "SHA-256");
// "オフセット X から N バイト: 入力ファイル[N] …": a settled stretch and the input it takes.
std::string settled_stretch(std::uint64_t offset, std::uint64_t length, int index, const std::string& name);
extern const char* const kSignatureUnchecked;  // 署名は確認していません。
extern const char* const kWeakMatch;           // CRC32 で一致しました（弱いハッシュです）
}  // namespace texts
