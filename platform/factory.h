#pragma once

#include "platform/email_client.h"
#include "platform/information.h"
#include "platform/nic_properties.h"
#include "platform/qn_time.h"

class CFactory {
 public:
  virtual ~CFactory() = default;
  virtual CInformationBase* GetInformation() = 0;
  virtual CQNTime* GetTime() = 0;
  virtual CEMailClient* GetEMailClient() = 0;
  virtual CEMailClient* CreateEMailClient(const EMailSettings* settings) = 0;
  virtual CNICProperties* GetNICProperties() = 0;
};

// The PC factory. The e-mail client implementation sits above platform/, so
// the program that composes the system hands its maker in.
class CFactoryMaintenanceTool : public CFactory {
 public:
  explicit CFactoryMaintenanceTool(EMailClientMaker maker = nullptr);
  ~CFactoryMaintenanceTool() override;

  CInformationBase* GetInformation() override { return &information; }
  CQNTime* GetTime() override { return &time; }
  CEMailClient* GetEMailClient() override { return eMailClient; }
  CEMailClient* CreateEMailClient(const EMailSettings* settings) override;
  CNICProperties* GetNICProperties() override { return &nicProperties; }

  void CreateStoredEMailClient();

 private:
  EMailClientServices Services() { return EMailClientServices{&information, &nicProperties}; }

  CInformationMaintenanceTool information;
  CPCTime time;
  CNICPropertiesMaintenanceTool nicProperties;
  CEMailClient* eMailClient = nullptr;
  EMailClientMaker maker_;
};

// The programs' factory, set by their main for the whole run. Libraries never
// read it: what they need of the factory is handed to them.
extern CFactory* g_pFactory;

constexpr const char* kProductName = "ORVANE";
