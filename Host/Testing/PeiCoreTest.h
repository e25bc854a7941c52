// Fixture for tests that run PEI modules: the simulated machine of MachineTest plus a fresh
// PEI core double whose IDT is loaded, so FetchPeiServices finds its services pointer.
#pragma once

#include <Host/PeiCore/PeiCore.h>
#include <Host/Testing/MachineTest.h>

namespace keru::test {

class PeiCoreTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    sim::ThePeiCore().Reset();
  }
  sim::PeiCore &Core() { return sim::ThePeiCore(); }
};

}  // namespace keru::test
