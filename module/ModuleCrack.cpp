/*
 * Forwards the host's start and stop calls to an owned work object. Stopping keeps that object, so
 * a later start stops it again before replacing it.
 */
#include "ModuleCrack.h"

#include "ModuleCrackPrivate.h"

bool CModuleCrack::IsWork() { return true; }

bool CModuleCrack::StartWork() {
  if (m_pPrivate != nullptr) {
    m_pPrivate->StopWork();
    delete m_pPrivate;
  }
  m_pPrivate = new CModuleCrackPrivate();
  return m_pPrivate->StartWork();
}

bool CModuleCrack::StopWork() {
  if (m_pPrivate == nullptr) return false;
  m_pPrivate->StopWork();
  return true;
}

CModuleCrack::~CModuleCrack() {
  if (m_pPrivate != nullptr) {
    delete m_pPrivate;
    m_pPrivate = nullptr;
  }
}
