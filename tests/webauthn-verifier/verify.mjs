// Checks one registration or assertion with an independent WebAuthn library.
// Reads one JSON request from stdin, writes one JSON result to stdout:
//   {"kind":"registration", "response":{...}, "expectedChallenge", "expectedOrigin", "expectedRPID"}
//     -> {"verified":bool, "credentialId", "credentialPublicKey" (base64url COSE), "fmt"}
//   {"kind":"authentication", ... same, "credential":{"id","publicKey" (base64url COSE),"counter"}}
//     -> {"verified":bool, "newCounter"}
//   {"kind":"spki-signature", "spki", "data", "signature"} (all base64url; ECDSA-SHA256, DER)
//     -> {"verified":bool}
// Failures the library throws are reported as {"verified":false,"error":"..."}.
import { createPublicKey, verify } from 'node:crypto';
import { verifyAuthenticationResponse, verifyRegistrationResponse } from '@simplewebauthn/server';

const fromB64url = (text) => Buffer.from(text, 'base64url');
const toB64url = (bytes) => Buffer.from(bytes).toString('base64url');

async function check(request) {
  const expected = {
    expectedChallenge: request.expectedChallenge,
    expectedOrigin: request.expectedOrigin,
    expectedRPID: request.expectedRPID,
    requireUserVerification: true,
  };
  switch (request.kind) {
    case 'registration': {
      const result = await verifyRegistrationResponse({ response: request.response, ...expected });
      const info = result.registrationInfo;
      return {
        verified: result.verified,
        fmt: info?.fmt,
        credentialId: info?.credential.id,
        credentialPublicKey: info ? toB64url(info.credential.publicKey) : undefined,
      };
    }
    case 'authentication': {
      const credential = {
        id: request.credential.id,
        publicKey: new Uint8Array(fromB64url(request.credential.publicKey)),
        counter: request.credential.counter,
      };
      const result = await verifyAuthenticationResponse({ response: request.response, credential, ...expected });
      return { verified: result.verified, newCounter: result.authenticationInfo?.newCounter };
    }
    case 'spki-signature': {
      const key = createPublicKey({ key: fromB64url(request.spki), format: 'der', type: 'spki' });
      const ok = verify('sha256', fromB64url(request.data), { key, dsaEncoding: 'der' }, fromB64url(request.signature));
      return { verified: ok, curve: key.asymmetricKeyDetails?.namedCurve };
    }
    default:
      throw new Error(`unknown kind ${request.kind}`);
  }
}

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
let result;
try {
  result = await check(JSON.parse(Buffer.concat(chunks).toString('utf8')));
} catch (error) {
  result = { verified: false, error: String(error?.message ?? error) };
}
process.stdout.write(JSON.stringify(result));
