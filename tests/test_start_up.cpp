// Start-up with its model files prepared ahead on worker threads: the loaders
// answer and log exactly as they do alone, also when several files are bad;
// vyrocr_init reports the first failing step whatever else is bad; and a
// network prepared ahead computes what one made on the spot does, bit for bit.
#include <gtest/gtest.h>

#include <memory>

#include "detect/centerface.h"
#include "nn/CrnnNet.h"
#include "nn/DbNet.h"
#include "nn/infer.h"
#include "scrfd.h"
#include "test_scan_fixtures.h"
#include "vyr_crnn.h"

using namespace scanfx;
using vyr::nn::ModelPreparation;
using vyr::nn::Network;
using vyr::nn::ModelRecipe;
using vyr::nn::Tensor;

namespace {

// Every model file of a start-up, in the order of its steps.
std::vector<ModelRecipe> startUpRecipes(const std::string& dir) {
  std::vector<ModelRecipe> recipes = crnn_model_recipes(dir);
  recipes.push_back(centerface_model_recipe(dir.c_str()));
  recipes.push_back(card_model_recipe(dir.c_str()));
  return recipes;
}

struct Spoilt {
  const char* file;
  Damage damage;
};

// The loaders of the three model steps, each run whatever the one before
// answered, alone or taking what a preparation of every file holds: their
// codes, what they left loaded, and the log.
struct Outcome {
  std::vector<int> codes;
  std::vector<bool> loaded;
  std::string log;
};

Outcome loadSteps(const std::string& dir, bool prepared) {
  Outcome o;
  o.log = captured([&] {
    std::unique_ptr<ModelPreparation> preparation;
    if (prepared) preparation.reset(new ModelPreparation(startUpRecipes(dir), 3));
    std::string d = dir;
    o.codes.push_back(init_crnn(&d[0], 0, preparation.get()));
    o.codes.push_back(vyr_face_init2(dir.c_str(), preparation.get()));
    o.codes.push_back(init_card_ai(dir.c_str(), preparation.get()));
  });
  for (CrnnNet* n : {g_crnnNet, g_crnnNet_v3, g_crnnNet_cn, g_crnnNet_mrz}) o.loaded.push_back(n && n->isLoaded());
  for (DbNet* n : {g_dbNet, g_dbNet_mrz}) o.loaded.push_back(n && n->isLoaded());
  o.loaded.push_back(g_init_centerface_mnn_valid == 1);
  o.loaded.push_back(scrfd_ptr != nullptr && scrfd_ptr->ready());
  vyr_set_log_dummy(1);
  vyrocr_unInit();
  vyr_set_log_dummy(0);
  return o;
}

const std::vector<std::vector<Spoilt>>& spoiltSets() {
  static const std::vector<std::vector<Spoilt>> sets = {
      {},
      {{"ocrv4_cn.p", Damage::Missing}, {"fd4_2.p", Damage::NotOnnx}, {"card.p", Damage::Short}},
      {{"ocrv3_mrz.p", Damage::NoMarker}, {"boxv3.p", Damage::NotOnnx}, {"card.p", Damage::Missing}},
      {{"ocrv4_en.p", Damage::NotOnnx}, {"det_mrz.p", Damage::Short}, {"fd4_2.p", Damage::Missing}},
      {{"ocrv3_en.p", Damage::Short}, {"fd4_2.p", Damage::NoMarker}, {"card.p", Damage::NotOnnx}},
  };
  return sets;
}

// The loaders with a preparation do, say and leave exactly what they do alone.
TEST(StartUp, LoadersAnswerAndLogAsAloneWithAnyFilesSpoilt) {
  vyr_set_log_dummy(0);
  for (const std::vector<Spoilt>& set : spoiltSets()) {
    ModelsDir dir;
    ASSERT_TRUE(dir.ok());
    std::string name;
    for (const Spoilt& s : set) {
      spoil(dir, s.file, s.damage);
      name += std::string(s.file) + " ";
    }
    SCOPED_TRACE(name);
    const Outcome alone = loadSteps(dir.path(), false);
    const Outcome prepared = loadSteps(dir.path(), true);
    EXPECT_EQ(prepared.codes, alone.codes);
    EXPECT_EQ(prepared.loaded, alone.loaded);
    EXPECT_EQ(prepared.log, alone.log);
    if (set.empty()) {
      EXPECT_EQ(alone.codes, std::vector<int>({0, 0, 0}));
    } else {
      EXPECT_NE(alone.codes, std::vector<int>({0, 0, 0}));
    }
  }
}

// With several files bad at once, the first failing step gives the answer,
// with its line, and nothing after it runs.
TEST(StartUp, FirstFailingStepAnswersWhenSeveralFilesAreBad) {
  const struct {
    std::size_t set;       // index into spoiltSets()
    int code;
    const char* failLine;
    const char* lastPass;  // nullptr: no step passed
  } cases[] = {{1, -1002, "===> init1 fail <===  -1002\n", nullptr},
               {2, -1002, "===> init1 fail <===  -1002\n", nullptr},
               {3, -1002, "===> init1 fail <===  -1002\n", nullptr},
               {4, -1002, "===> init1 fail <===  -1002\n", nullptr}};
  const std::vector<Spoilt> faceAndCard = {{"fd4_2.p", Damage::NotOnnx}, {"card.p", Damage::Missing}};
  const std::vector<Spoilt> cardOnly = {{"card.p", Damage::NoMarker}};
  const auto run = [](const std::vector<Spoilt>& set, int code, const std::string& failLine, const char* lastPass) {
    ModelsDir dir;
    ASSERT_TRUE(dir.ok());
    for (const Spoilt& s : set) spoil(dir, s.file, s.damage);
    vyr_set_log_dummy(0);
    const std::string log = captured([&] { EXPECT_EQ(vyrocr_init(dir.path().c_str(), "", 1), code); });
    EXPECT_TRUE(contains(log, failLine)) << log;
    if (lastPass != nullptr) {
      EXPECT_LT(log.find(lastPass), log.find(failLine)) << log;
    }
    const std::size_t fail = log.find(failLine);
    EXPECT_EQ(log.find("pass.", fail), std::string::npos) << log;
    EXPECT_FALSE(contains(log, "init success"));
    EXPECT_EQ(g_init_ok, 0);
    vyr_set_log_dummy(1);
    vyrocr_unInit();
    vyr_set_log_dummy(0);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set);
    run(spoiltSets()[c.set], c.code, c.failLine, c.lastPass);
  }
  run(faceAndCard, -1002, "===> init3 fail <===  -1002\n", "init 2 pass.\n");
  run(cardOnly, -1002, "===> init5 fail <===  -1002\n", "init 3 pass.\n");
}

// ---- the released dictionaries against their networks -------------------------------

// How a dictionary of the released directory is found spoilt.
enum class DictDamage { Empty, Truncated, RandomBytes, OtherRecognisers, Png, DevNullLink, InvalidUtf8 };

const char* const kDictDamageNames[] = {"Empty", "Truncated", "RandomBytes", "OtherRecognisers",
                                        "Png", "DevNullLink", "InvalidUtf8"};

struct ReleasedRecogniser {
  int type;
  const char* model;
  const char* dict;
  const char* other;  // another recogniser's dictionary
};

const ReleasedRecogniser kReleasedRecognisers[] = {{CRNN_TYPE_EN, "ocrv4_en.p", "ocrv3_en.txt", "ocrv3_mrz.txt"},
                                                   {CRNN_TYPE_MRZ, "ocrv3_mrz.p", "ocrv3_mrz.txt", "ocrv3_cn.txt"},
                                                   {CRNN_TYPE_CN, "ocrv4_cn.p", "ocrv3_cn.txt", "ocrv3_en.txt"}};

// The released recognisers with their dictionaries, copied once into a
// temporary directory. Each case spoils one dictionary and puts it back;
// the networks are parsed once and shared by every load, so a case costs
// a read of the model file.
class ReleasedDictionaries : public ::testing::TestWithParam<DictDamage> {
 protected:
  static void SetUpTestSuite() {
    if (!releasedModelsBuilt()) return;
    dir_ = new TempDir();
    share_ = new vyr::nn::NetworkShare();
    for (const ReleasedRecogniser& r : kReleasedRecognisers)
      for (const char* f : {r.model, r.dict}) fs::copy_file(kReleaseDir + "/" + f, dir_->file(f));
  }
  static void TearDownTestSuite() {
    delete share_;
    share_ = nullptr;
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!releasedModelsBuilt()) GTEST_SKIP() << "models-release not built";
  }
  // Loads a recogniser from the copy: its code and the log.
  static int load(const ReleasedRecogniser& r, std::string& log) {
    CrnnNet net;
    int rc = 0;
    log = captured([&] { rc = net.initModel(dir_->path(), r.type, share_); });
    EXPECT_EQ(net.isLoaded(), rc == 0);
    return rc;
  }
  static void spoil(const ReleasedRecogniser& r, DictDamage d) {
    const std::string path = dir_->file(r.dict);
    std::vector<unsigned char> bytes = readBytes(path);
    switch (d) {
      case DictDamage::Empty:
        bytes.clear();
        break;
      case DictDamage::Truncated:
        bytes.resize(bytes.size() / 2);
        break;
      case DictDamage::RandomBytes: {
        cv::RNG rng(static_cast<uint64_t>(r.type) + 3);
        for (auto& b : bytes) b = static_cast<unsigned char>(rng.next());
        break;
      }
      case DictDamage::OtherRecognisers:
        bytes = readBytes(kReleaseDir + "/" + r.other);
        break;
      case DictDamage::Png:
        bytes = readBytes(kReleaseDir + "/ocrb_24.png");
        break;
      case DictDamage::DevNullLink:
        fs::remove(path);
        fs::create_symlink("/dev/null", path);
        return;
      case DictDamage::InvalidUtf8:
        bytes[bytes.size() / 2] = 0xFF;
        break;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  static void restore(const ReleasedRecogniser& r) {
    fs::remove(dir_->file(r.dict));
    fs::copy_file(kReleaseDir + "/" + r.dict, dir_->file(r.dict));
  }
  static TempDir* dir_;
  static vyr::nn::NetworkShare* share_;
};

TempDir* ReleasedDictionaries::dir_ = nullptr;
vyr::nn::NetworkShare* ReleasedDictionaries::share_ = nullptr;

// Each released dictionary names its network's classes one by one.
TEST_F(ReleasedDictionaries, FitTheirNetworks) {
  for (const ReleasedRecogniser& r : kReleasedRecognisers) {
    std::string log;
    EXPECT_EQ(load(r, log), 0) << log;
    EXPECT_TRUE(contains(log, "dict [" + dir_->file(r.dict) + "] loaded")) << log;
  }
}

// A spoilt dictionary is refused with the load-failure code and a line
// naming it, whichever recogniser it belongs to.
TEST_P(ReleasedDictionaries, SpoiltOneIsRefused) {
  for (const ReleasedRecogniser& r : kReleasedRecognisers) {
    SCOPED_TRACE(r.dict);
    spoil(r, GetParam());
    std::string log;
    EXPECT_EQ(load(r, log), -1002);
    EXPECT_TRUE(contains(log, "dict [" + dir_->file(r.dict) + "] ")) << log;
    EXPECT_TRUE(contains(log, "it does not fit model [" + dir_->file(r.model) + "]")) << log;
    restore(r);
  }
}

INSTANTIATE_TEST_SUITE_P(Damages, ReleasedDictionaries,
                         ::testing::Values(DictDamage::Empty, DictDamage::Truncated, DictDamage::RandomBytes,
                                           DictDamage::OtherRecognisers, DictDamage::Png, DictDamage::DevNullLink,
                                           DictDamage::InvalidUtf8),
                         [](const ::testing::TestParamInfo<DictDamage>& i) {
                           return std::string(kDictDamageNames[static_cast<int>(i.param)]);
                         });

// Random input of a shape, the same for every call with the same seed.
Tensor noise(const std::vector<int>& shape, unsigned seed) {
  Tensor t;
  t.reshape(shape);
  cv::Mat values(1, static_cast<int>(t.data.size()), CV_32F, t.data.data());
  cv::RNG(seed).fill(values, cv::RNG::UNIFORM, -1.f, 1.f);
  return t;
}

// Runs a network on an input and returns its outputs; empty on failure.
std::vector<Tensor> outputsOf(Network& net, const Tensor& input) {
  std::vector<Tensor> out;
  if (net.setInput(input) != 0 || net.run() != 0) return out;
  for (const std::string& name : net.outputNames())
    if (const Tensor* t = net.output(name)) out.push_back(*t);
  return out;
}

// The released networks as the workers prepare them against the same bodies
// made on the spot on this thread (and tried as the loaders try them): every
// output of every run agrees bit for bit, over the shapes the scan uses.
TEST(StartUp, PreparedNetworksComputeExactlyWhatFreshOnesDo) {
  if (!releasedModelsBuilt()) GTEST_SKIP() << "models-release not built";
  const std::vector<ModelRecipe> recipes = startUpRecipes(kReleaseDir);
  ModelPreparation preparation(recipes, ModelPreparation::defaultWorkers());
  const std::vector<std::vector<int>> crnn = {{1, 3, 48, 160}, {1, 3, 48, 37}, {1, 3, 48, 584}};
  const std::map<std::string, std::vector<std::vector<int>>> shapes = {
      {"ocrv4_en.p", crnn},        {"ocrv4_cn.p", crnn}, {"ocrv3_mrz.p", crnn},
      {"boxv3.p", {{1, 3, 96, 320}, {1, 3, 64, 64}}},    {"fd4_2.p", {{1, 3, 128, 128}, {1, 3, 128, 128}}},
      {"card.p", {}}};
  vyr_set_log_dummy(1);
  int compared = 0;
  for (const ModelRecipe& recipe : recipes) {
    const std::string file = fs::path(recipe.path).filename().string();
    SCOPED_TRACE(file);
    int64_t len = 0;
    _s_model_head head;
    unsigned char* raw = read_prepared_model(recipe.path, len, head, vyr::nn::preparedBody(&preparation, recipe.path));
    ASSERT_NE(raw, nullptr);
    const std::vector<unsigned char> body(raw, raw + len);
    std::free(raw);
    Tensor tried;
    std::shared_ptr<Network> prepared = preparation.take(recipe.path, body.data(), body.size(), recipe.config, &tried);
    if (file == "ocrv3_en.p" || file == "det_mrz.p") {
      // The same network as the file before: its loader shares that one.
      EXPECT_EQ(prepared, nullptr);
      continue;
    }
    ASSERT_NE(prepared, nullptr);
    // Handed out once, and only under the configuration it was made for.
    EXPECT_EQ(preparation.take(recipe.path, body.data(), body.size(), recipe.config), nullptr);
    std::shared_ptr<Network> fresh = Network::fromBuffer(body.data(), body.size(), recipe.config);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(tried.empty(), !recipe.trial);
    std::vector<std::vector<int>> runs = shapes.at(file);
    if (!tried.empty()) {
      Tensor own;
      ASSERT_TRUE(recipe.trial(*fresh, own));
      EXPECT_TRUE(own == tried);
      ASSERT_FALSE(outputsOf(*fresh, tried).empty());
      runs.push_back(tried.shape);
    }
    unsigned seed = 1;
    for (const std::vector<int>& shape : runs) {
      const Tensor input = noise(shape, seed++);
      const std::vector<Tensor> a = outputsOf(*prepared, input);
      const std::vector<Tensor> b = outputsOf(*fresh, input);
      ASSERT_FALSE(a.empty());
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].shape, b[i].shape);
        EXPECT_EQ(std::memcmp(a[i].data.data(), b[i].data.data(), a[i].data.size() * sizeof(float)), 0)
            << "output " << i << " at width " << shape.back();
      }
      ++compared;
    }
  }
  vyr_set_log_dummy(0);
  EXPECT_EQ(compared, 4 + 4 + 4 + 2 + 3 + 1);  // the tried inputs included
}

}  // namespace
