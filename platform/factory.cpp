/*
 * Makes e-mail clients through the maker given at construction, joining settings with the host
 * name and own address read anew for each client. CreateStoredEMailClient takes the settings from
 * the configuration record and keeps the client in the factory; CreateEMailClient takes the
 * caller's and keeps no pointer to the result. Without a maker neither gives a client.
 */
#include "platform/factory.h"

#include <cstring>

CFactory* g_pFactory = nullptr;

namespace {

constexpr size_t kHostNameSize = 32;

struct HostIdentity {
  char hostName[kHostNameSize];
  uint32_t ownAddress;
};

HostIdentity ReadHostIdentity(CInformationBase& information, CNICProperties& nicProperties) {
  HostIdentity identity;
  // Leaves an empty name when GetHostName writes nothing.
  identity.hostName[0] = '\0';
  information.GetHostName(identity.hostName);
  identity.hostName[kHostNameSize - 1] = '\0';
  identity.ownAddress = nicProperties.GetOwnAddress();
  return identity;
}

}  // namespace

CFactoryMaintenanceTool::CFactoryMaintenanceTool(EMailClientMaker maker) : maker_(maker) {}

CFactoryMaintenanceTool::~CFactoryMaintenanceTool() {
  // The information object and the adapter properties still exist here, as members are destroyed
  // after this body.
  delete eMailClient;
  eMailClient = nullptr;
}

CEMailClient* CFactoryMaintenanceTool::CreateEMailClient(const EMailSettings* settings) {
  const HostIdentity identity = ReadHostIdentity(information, nicProperties);
  if (!maker_ || !settings) return nullptr;
  return maker_(*settings, identity.hostName, identity.ownAddress, kProductName, Services());
}

void CFactoryMaintenanceTool::CreateStoredEMailClient() {
  ConfigurationRecord record;
  information.GetConfiguration(record);
  const HostIdentity identity = ReadHostIdentity(information, nicProperties);
  // A client made before would otherwise be lost.
  delete eMailClient;
  // Cleared before the maker runs, so a missing or throwing maker leaves no dangling pointer to
  // delete again.
  eMailClient = nullptr;
  if (!maker_) return;
  eMailClient =
      maker_(record.eMail, identity.hostName, identity.ownAddress, kProductName, Services());
}
