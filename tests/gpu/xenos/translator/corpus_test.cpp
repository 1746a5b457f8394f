// Every shader of the corpus translates, and its HLSL compiles for its stage.
#include <gtest/gtest.h>

#include "support/shader_corpus.h"
#include "translate_util.h"

namespace qel::test {
namespace {

// The parameter is an index into ShaderCorpus(), so each shader is reported as a test of its own.
class CorpusTest : public testing::TestWithParam<size_t> {};

TEST_P(CorpusTest, TranslatesAndCompiles) {
  const CorpusShader& shader = ShaderCorpus()[GetParam()];
  Translated t = Translate(shader.type, shader.words, shader.modification);
  EXPECT_TRUE(t.valid) << shader.name;
  // Errors that are not fatal are let through, since a shader may translate with them and stay
  // valid.
  for (const auto& e : t.errors) {
    EXPECT_FALSE(e.is_fatal) << shader.name << ": " << e.message;
  }
  EXPECT_TRUE(BracesNestWithinMain(t.hlsl)) << shader.name;
  Compiled c = CompileHlsl(t.hlsl, shader.type);
  EXPECT_TRUE(c.ok) << shader.name << ":\n" << c.messages << "\n" << t.hlsl;
}

// The corpus name becomes the test name, and gtest requires those to be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTest, testing::Range<size_t>(0, ShaderCorpus().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                           return ShaderCorpus()[info.param].name;
                         });

}  // namespace
}  // namespace qel::test
