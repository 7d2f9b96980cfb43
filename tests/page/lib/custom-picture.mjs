// A typical custom pet picture, as the cutout leaves one: a furry brown cat standing on
// a transparent 768 x 576 picture, filling most of it. Runs in the page (page.evaluate)
// and resolves with a PNG data URL.
export function drawCustomPet() {
  const canvas = document.createElement('canvas');
  canvas.width = 768;
  canvas.height = 576;
  const c = canvas.getContext('2d');
  const fur = c.createLinearGradient(0, 80, 0, 540);
  fur.addColorStop(0, '#b57a45');
  fur.addColorStop(0.6, '#94592c');
  fur.addColorStop(1, '#6e3f1c');
  c.fillStyle = fur;
  c.strokeStyle = '#4b2a12';
  c.lineWidth = 6;
  const shape = (draw) => {
    c.beginPath();
    draw();
    c.fill();
    c.stroke();
  };
  // tail, legs, body, head with ears
  shape(() => {
    c.moveTo(190, 330);
    c.bezierCurveTo(110, 320, 70, 250, 100, 170);
    c.bezierCurveTo(112, 150, 140, 160, 132, 182);
    c.bezierCurveTo(116, 240, 150, 280, 210, 290);
    c.closePath();
  });
  for (const x of [250, 320, 450, 520]) shape(() => c.roundRect(x, 360, 52, 170, 24));
  shape(() => c.ellipse(390, 330, 220, 120, 0, 0, Math.PI * 2));
  shape(() => {
    c.moveTo(470, 120);
    c.lineTo(492, 30);
    c.lineTo(550, 100);
    c.lineTo(610, 100);
    c.lineTo(668, 30);
    c.lineTo(690, 120);
    c.closePath();
  });
  shape(() => c.ellipse(580, 190, 118, 100, 0, 0, Math.PI * 2));
  // fur strokes, eyes, nose
  c.strokeStyle = 'rgba(60, 30, 10, 0.35)';
  c.lineWidth = 3;
  for (let i = 0; i < 60; i += 1) {
    const x = 220 + ((i * 97) % 340);
    const y = 250 + ((i * 53) % 160);
    c.beginPath();
    c.moveTo(x, y);
    c.lineTo(x + 10, y + 16);
    c.stroke();
  }
  c.fillStyle = '#f2d35b';
  for (const x of [540, 622]) {
    c.beginPath();
    c.ellipse(x, 175, 18, 22, 0, 0, Math.PI * 2);
    c.fill();
  }
  c.fillStyle = '#1b120c';
  for (const x of [540, 622]) {
    c.beginPath();
    c.ellipse(x, 175, 6, 18, 0, 0, Math.PI * 2);
    c.fill();
  }
  c.fillStyle = '#e7868a';
  c.beginPath();
  c.moveTo(568, 222);
  c.lineTo(594, 222);
  c.lineTo(581, 236);
  c.closePath();
  c.fill();
  return canvas.toDataURL('image/png');
}
