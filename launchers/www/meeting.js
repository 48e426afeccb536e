// The meeting page's launch: the same four values for the marivolte: link, the Marivolte
// control (Internet Explorer) and the Marivolte plug-in (Mozilla browsers). Written for the
// old browsers that still load the control or the plug-in as well as for current ones.
(function () {
  var keys = ['server', 'cname', 'csid', 'uname'];

  function queryValues() {
    var values = {}, pairs = window.location.search.replace(/^\?/, '').split('&');
    for (var i = 0; i < pairs.length; i++) {
      if (!pairs[i]) continue;
      var eq = pairs[i].indexOf('=');
      var key = eq < 0 ? pairs[i] : pairs[i].substring(0, eq);
      var value = eq < 0 ? '' : pairs[i].substring(eq + 1);
      try {
        values[decodeURIComponent(key.replace(/\+/g, ' '))] = decodeURIComponent(value.replace(/\+/g, ' '));
      } catch (e) {
        values.bad = true;
      }
    }
    return values;
  }

  function text(id, content) {
    var element = document.getElementById(id);
    while (element.firstChild) element.removeChild(element.firstChild);
    element.appendChild(document.createTextNode(content));
    return element;
  }

  function show(message) {
    text('problem', message).style.display = 'block';
  }

  function problem(message) {
    show(message);
    var link = document.getElementById('join-link');
    link.removeAttribute('href');
    document.getElementById('run-activex').disabled = true;
    document.getElementById('run-plugin').disabled = true;
  }

  var v = queryValues();
  for (var i = 0; i < keys.length; i++) {
    if (v[keys[i]] === undefined) v[keys[i]] = '';
  }
  text('conference', v.cname);
  if (v.bad) return problem('The address of this page is damaged; ask for a new one.');
  // The client's command line has no escaping: a ";" would split a value.
  for (i = 0; i < keys.length; i++) {
    if (v[keys[i]].indexOf(';') >= 0) return problem('The ' + keys[i] + ' contains ";", which the client cannot accept.');
  }

  var href = 'marivolte://join';
  for (i = 0; i < keys.length; i++) href += (i ? '&' : '?') + keys[i] + '=' + encodeURIComponent(v[keys[i]]);
  document.getElementById('join-link').setAttribute('href', href);

  function start(objectId) {
    try {
      // The control's method is Run; the plug-in's scriptable interface names it run.
      var launcher = document.getElementById(objectId);
      if (objectId === 'rariva') launcher.Run(v.server, v.cname, v.csid, v.uname);
      else launcher.run(v.server, v.cname, v.csid, v.uname);
    } catch (e) {
      show('This browser has no Marivolte ' + (objectId === 'rariva' ? 'control' : 'plug-in') +
              '; use the link above.');
    }
  }
  document.getElementById('run-activex').onclick = function () { start('rariva'); };
  document.getElementById('run-plugin').onclick = function () { start('vazo'); };
})();
