// The concrete ciphers: each supplies its sizes, its key schedule and its
// one-block operations; buffers, modes and IVs are TSymmetricAlgorithm's.
// Every algorithm is the published standard with the standard's tables.
//
//   class              block  legal keys (bits)    key size at start  schedule bytes
//   TCipher_Blowfish       8  32-448 step 8        56                 4168
//   TCipher_Rijndael      16  128-256 step 64      32                  480
//   TCipher_1DES           8  64                    8                  256
//   TCipher_3DES           8  128-192 step 64      24                  768
//   TCipher_Cast128        8  40-128 step 8        16                  128
//   TCipher_RC4           32  40-2048 step 8      256                 2048
//
// RC4 is a stream cipher that the base treats as a 32-byte block cipher; its
// key stream restarts whenever the vector is reset (so every CodeBuffer call
// starts afresh), and it needs no IV.
#pragma once

#include <cstdint>
#include <memory>

#include "CRSymmetricAlgorithm.h"

namespace vex {

class TCipher_Blowfish : public TSymmetricAlgorithm {
 public:
  static const TCipherInfo& CipherInfo();
  TCipher_Blowfish();
  void InitKey(const uint8_t* key, size_t keyLength, const uint8_t* iv) override;

 protected:
  void EncryptBlock(uint8_t* data, int count) override;
  void DecryptBlock(uint8_t* data, int count) override;

 private:
  void EncryptWords(uint32_t& left, uint32_t& right) const;
};

// AES: Rijndael with a 128-bit block (FIPS-197). With the processor's AES
// instructions (CpuHasAes() when the key is set) the same schedule runs
// through them, several counter blocks (and CBC blocks to decrypt) at a time,
// a CBC buffer with its round keys held in registers (and decrypted sixteen
// blocks at a time where the processor has 256-bit AES instructions);
// otherwise through tables.
class TCipher_Rijndael : public TSymmetricAlgorithm {
 public:
  static const TCipherInfo& CipherInfo();
  TCipher_Rijndael();
  void InitKey(const uint8_t* key, size_t keyLength, const uint8_t* iv) override;
  int Rounds() const { return FRounds; }

 protected:
  void EncryptBlock(uint8_t* data, int count) override;
  void DecryptBlock(uint8_t* data, int count) override;
  void EncryptBlocks(uint8_t* data, size_t count) override;
  void EncryptCbc(uint8_t* data, size_t count, uint8_t* feedback) override;
  void DecryptCbc(uint8_t* data, size_t count, uint8_t* feedback) override;
  void EncryptCtr(uint8_t* data, size_t count, uint8_t* counter) override;

 private:
  int FRounds = 14;
  bool FCpu = false;
  bool FWide = false;  // FCpu, and the 256-bit AES instructions too
};

class TCipher_1DES : public TSymmetricAlgorithm {
 public:
  static const TCipherInfo& CipherInfo();
  TCipher_1DES();
  void InitKey(const uint8_t* key, size_t keyLength, const uint8_t* iv) override;

 protected:
  explicit TCipher_1DES(const TCipherInfo& info) : TSymmetricAlgorithm(info) {}
  void EncryptBlock(uint8_t* data, int count) override;
  void DecryptBlock(uint8_t* data, int count) override;

  // Schedule of one 8-byte key at Schedule: 128 bytes of encryption subkeys,
  // then 128 bytes of the same in decryption order.
  static constexpr size_t kScheduleSize = 256;
  static void MakeSchedule(const uint8_t* key, size_t keyLength, uint8_t* schedule);
  // One DES operation in place, with 16 subkeys of 8 six-bit groups.
  static void Crypt(const uint8_t* subkeys, uint8_t* data);
};

// Triple DES, encrypt-decrypt-encrypt; a 16-byte key uses K3 = K1.
class TCipher_3DES : public TCipher_1DES {
 public:
  static const TCipherInfo& CipherInfo();
  TCipher_3DES();
  void InitKey(const uint8_t* key, size_t keyLength, const uint8_t* iv) override;

 protected:
  void EncryptBlock(uint8_t* data, int count) override;
  void DecryptBlock(uint8_t* data, int count) override;
};

// CAST-128 (RFC 2144): 12 rounds for keys of up to 10 bytes, 16 above.
class TCipher_Cast128 : public TSymmetricAlgorithm {
 public:
  static const TCipherInfo& CipherInfo();
  TCipher_Cast128();
  void InitKey(const uint8_t* key, size_t keyLength, const uint8_t* iv) override;
  int Rounds() const { return FRounds; }

 protected:
  void EncryptBlock(uint8_t* data, int count) override;
  void DecryptBlock(uint8_t* data, int count) override;

 private:
  int FRounds = 16;
};

class TCipher_RC4 : public TSymmetricAlgorithm {
 public:
  static const TCipherInfo& CipherInfo();
  TCipher_RC4();
  void InitKey(const uint8_t* key, size_t keyLength, const uint8_t* iv) override;
  // The base's reset, then the key stream starts again from the key.
  void ResetVector() override;
  int GetIVSize() const override { return 1; }

 protected:
  // XORs Count bytes (a whole 32-byte block for 0) with the key stream.
  void EncryptBlock(uint8_t* data, int count) override;
  void DecryptBlock(uint8_t* data, int count) override { EncryptBlock(data, count); }
  void EncryptBlocks(uint8_t* data, size_t count) override;

 private:
  void XorKeyStream(uint8_t* data, size_t count);

  uint8_t FI = 0, FJ = 0;            // stream position
  uint8_t FSavedI = 0, FSavedJ = 0;  // position right after the key set-up
};

}  // namespace vex
