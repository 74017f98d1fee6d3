#!/usr/bin/env node
// A minimal single-process relay on Node.js `ws`, for relay_load's side-by-side figure: it opens
// rooms, seats viewers and forwards `sdp` and `ice` between a host and its viewers, and nothing
// more. Started like the real relay: node_relay.js serve --addr HOST:PORT
'use strict';

const path = require('path');
const crypto = require('crypto');
const { WebSocketServer } = require(path.join(__dirname, '..', 'tools', 'node', 'node_modules', 'ws'));

const addr = process.argv[process.argv.indexOf('--addr') + 1];
const colon = addr.lastIndexOf(':');
const server = new WebSocketServer({
  host: addr.slice(0, colon),
  port: Number(addr.slice(colon + 1)),
  path: '/ws',
  maxPayload: 65536,
});

const symbols = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';
const rooms = new Map();

function shareCode() {
  const pick = () => symbols[crypto.randomInt(symbols.length)];
  return `${pick()}${pick()}${pick()}-${pick()}${pick()}${pick()}`;
}

function send(socket, message) {
  socket.send(JSON.stringify(message));
}

server.on('connection', (socket) => {
  let room = null;
  let peer = null;  // null for the host

  socket.on('message', (data, binary) => {
    if (binary) return;
    let message;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    if (message.type === 'host' && !room) {
      let code;
      do code = shareCode(); while (rooms.has(code));
      room = { code, host: socket, viewers: new Map(), session: crypto.randomBytes(16).toString('hex') };
      rooms.set(code, room);
      send(socket, { type: 'hosting', code, diagnostic_session: room.session });
    } else if (message.type === 'join' && !room) {
      const code = String(message.code).trim().toUpperCase();
      const found = rooms.get(code);
      if (!found) return send(socket, { type: 'error', message: `no stream with code ${code}` });
      do peer = crypto.randomBytes(4).toString('hex'); while (found.viewers.has(peer));
      room = found;
      room.viewers.set(peer, socket);
      send(room.host, { type: 'viewerjoined', peer, name: null, id: null, avatar_url: null });
      send(socket, { type: 'streaminfo', host_name: null, host_id: null, host_avatar: null,
                     diagnostic_session: room.session });
    } else if ((message.type === 'sdp' || message.type === 'ice') && room) {
      if (peer === null) {
        const viewer = room.viewers.get(message.peer);
        if (viewer) viewer.send(data, { binary: false });
      } else {
        message.peer = peer;
        send(room.host, message);
      }
    }
  });

  socket.on('close', () => {
    if (!room) return;
    if (peer === null) {
      rooms.delete(room.code);
      for (const viewer of room.viewers.values()) send(viewer, { type: 'error', message: 'The stream ended' });
    } else if (room.viewers.delete(peer) && room.host.readyState === room.host.OPEN) {
      send(room.host, { type: 'viewerleft', peer });
    }
  });
});
