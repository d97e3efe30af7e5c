#!/usr/bin/env bash
# Builds the three Swing applications the start-up benchmark times, each as
# a velmora.jar with the launcher's entry (MainKt.main(StartupParameters))
# and JavaLaunch for `java -cp`:
#   small   a window like the demo's: one frame with a label;
#   large   230 classes of its own: a frame with a 10-menu bar of 200
#           actions, a 500 x 20 table with its model and renderer, and four
#           dialogs built and packed but not shown;
#   splash  the way of an application with a splash window of its own: the
#           splash mapped first, then 3,000 classes of its own loaded and
#           used, then large's main window (the splash closed);
#   real    a real Swing application from Debian's archive, not written
#           here: JOSM, the OpenStreetMap editor (5,000 classes, its own
#           splash, then its main frame after 6 s on JDK 17's java -cp),
#           packaged as the project ships its own application (below).
# All print "velmora-startup: main" on entering main and
# "velmora-startup: window" once the main frame is open (Marks.java says how
# they end early for timing).
# Usage: bench/startup/workload.sh JAVAC_HOME OUTPUT_DIR
# real's packages are fetched once with apt-get download into
# $VELMORA_BENCH_CACHE (default: the tests' cache,
# ${VELMORA_TEST_CACHE:-/var/cache/velmora-tests}/bench), never installed;
# a run without the network finds them there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
jdk=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
package_dir=com/nimbra/orbek/corvane

common_sources() {
  local src=$1
  mkdir -p "$src/$package_dir/bench"
  cp "$here/../../demo/src/$package_dir/StartupParameters.java" "$src/$package_dir/"
  cp "$here/java/$package_dir/Marks.java" "$src/$package_dir/"
  cp "$here/../launch/java/$package_dir/bench/JavaLaunch.java" "$src/$package_dir/bench/"
}

# The frame every workload opens; CONTENT is the code that fills it, and
# BEFORE what main does before it asks for the frame.
write_main() {
  local src=$1 content=$2 before=${3:-}
  cat >"$src/$package_dir/MainKt.java" <<EOF_JAVA
package com.nimbra.orbek.corvane;

import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.util.concurrent.CountDownLatch;
import javax.swing.JFrame;
import javax.swing.SwingUtilities;

public final class MainKt {
    private MainKt() {}

    public static void main(StartupParameters parameters) {
        Marks.reached("main");
        $before
        CountDownLatch closed = new CountDownLatch(1);
        SwingUtilities.invokeLater(() -> {
            JFrame frame = new JFrame("Velmora");
            frame.setDefaultCloseOperation(JFrame.DISPOSE_ON_CLOSE);
            frame.addWindowListener(new WindowAdapter() {
                @Override public void windowOpened(WindowEvent event) { Marks.reached("window"); }
                @Override public void windowClosed(WindowEvent event) { closed.countDown(); }
            });
            $content
            frame.setVisible(true);
        });
        try {
            closed.await();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
EOF_JAVA
}

build_jar() {
  local name=$1 src=$2
  local classes=$out/$name-classes
  mkdir -p "$classes" "$out/$name"
  find "$src" -name '*.java' >"$out/$name.sources"
  "$jdk/bin/javac" --release 17 -encoding UTF-8 -nowarn -d "$classes" "@$out/$name.sources"
  printf 'Corvane-Premium: true\n' >"$out/$name.manifest"
  "$jdk/bin/jar" --create --file "$out/$name/velmora.jar" --manifest "$out/$name.manifest" -C "$classes" .
}

# small: the demo's window.
src=$out/small-src
common_sources "$src"
write_main "$src" 'frame.add(new javax.swing.JLabel("Velmora demo started by the launcher", javax.swing.SwingConstants.CENTER));
            frame.setSize(480, 200);'
build_jar small "$src"

# large_window SRC: large's window, generated classes in the package ui.
large_window() {
local src=$1
local ui=$src/$package_dir/ui
mkdir -p "$ui"
menus=10
items=21
for ((m = 0; m < menus; ++m)); do
  {
    echo "package com.nimbra.orbek.corvane.ui;"
    echo "public final class Menu$m {"
    echo "    private Menu$m() {}"
    echo "    public static javax.swing.JMenu build() {"
    echo "        javax.swing.JMenu menu = new javax.swing.JMenu(\"Menu $m\");"
    for ((i = 0; i < items; ++i)); do
      echo "        menu.add(new javax.swing.JMenuItem(new Action${m}_$i()));"
    done
    echo "        return menu;"
    echo "    }"
    echo "}"
  } >"$ui/Menu$m.java"
  for ((i = 0; i < items; ++i)); do
    cat >"$ui/Action${m}_$i.java" <<EOF_JAVA
package com.nimbra.orbek.corvane.ui;

final class Action${m}_$i extends javax.swing.AbstractAction {
    private static final long serialVersionUID = 1L;
    private int uses;
    Action${m}_$i() {
        super("Item $m.$i");
        putValue(SHORT_DESCRIPTION, "Does item $i of menu $m");
        setEnabled(($i + $m) % 7 != 0);
    }
    @Override public void actionPerformed(java.awt.event.ActionEvent event) {
        uses += $i + 1;
        System.out.println(getValue(NAME) + " used " + uses);
    }
}
EOF_JAVA
  done
done
cat >"$ui/TableModel500.java" <<'EOF_JAVA'
package com.nimbra.orbek.corvane.ui;

public final class TableModel500 extends javax.swing.table.AbstractTableModel {
    private static final long serialVersionUID = 1L;
    @Override public int getRowCount() { return 500; }
    @Override public int getColumnCount() { return 20; }
    @Override public String getColumnName(int column) { return "Column " + column; }
    @Override public Object getValueAt(int row, int column) {
        return column % 3 == 0 ? Integer.valueOf(row * column) : "r" + row + "c" + column;
    }
}
EOF_JAVA
cat >"$ui/Renderer.java" <<'EOF_JAVA'
package com.nimbra.orbek.corvane.ui;

public final class Renderer extends javax.swing.table.DefaultTableCellRenderer {
    private static final long serialVersionUID = 1L;
    @Override public java.awt.Component getTableCellRendererComponent(javax.swing.JTable table, Object value,
            boolean selected, boolean focused, int row, int column) {
        java.awt.Component c = super.getTableCellRendererComponent(table, value, selected, focused, row, column);
        if (!selected) c.setBackground(row % 2 == 0 ? java.awt.Color.WHITE : new java.awt.Color(0xf0f4ff));
        return c;
    }
}
EOF_JAVA
dialogs=(Preferences About Find Export)
for name in "${dialogs[@]}"; do
  cat >"$ui/${name}Dialog.java" <<EOF_JAVA
package com.nimbra.orbek.corvane.ui;

public final class ${name}Dialog extends javax.swing.JDialog {
    private static final long serialVersionUID = 1L;
    public ${name}Dialog(java.awt.Frame owner) {
        super(owner, "$name", true);
        javax.swing.JPanel panel = new javax.swing.JPanel(new java.awt.GridBagLayout());
        java.awt.GridBagConstraints at = new java.awt.GridBagConstraints();
        at.insets = new java.awt.Insets(4, 4, 4, 4);
        for (int row = 0; row < 4; ++row) {
            at.gridy = row;
            at.gridx = 0;
            panel.add(new javax.swing.JLabel("$name field " + row), at);
            at.gridx = 1;
            panel.add(row % 2 == 0 ? new javax.swing.JTextField(16) : new javax.swing.JComboBox<>(new String[] {"a", "b"}), at);
        }
        at.gridy = 4;
        panel.add(new javax.swing.JCheckBox("Remember"), at);
        getContentPane().add(panel, java.awt.BorderLayout.CENTER);
        javax.swing.JPanel buttons = new javax.swing.JPanel(new java.awt.FlowLayout(java.awt.FlowLayout.RIGHT));
        buttons.add(new javax.swing.JButton("OK"));
        buttons.add(new javax.swing.JButton("Cancel"));
        getContentPane().add(buttons, java.awt.BorderLayout.SOUTH);
        pack();
    }
}
EOF_JAVA
done
cat >"$ui/Window.java" <<EOF_JAVA
package com.nimbra.orbek.corvane.ui;

public final class Window {
    private Window() {}
    public static void fill(javax.swing.JFrame frame) {
        javax.swing.JMenuBar bar = new javax.swing.JMenuBar();
$(for ((m = 0; m < menus; ++m)); do echo "        bar.add(Menu$m.build());"; done)
        frame.setJMenuBar(bar);
        javax.swing.JTable table = new javax.swing.JTable(new TableModel500());
        table.setDefaultRenderer(Object.class, new Renderer());
        table.setAutoCreateRowSorter(true);
        frame.add(new javax.swing.JScrollPane(table), java.awt.BorderLayout.CENTER);
        javax.swing.JTextField status = new javax.swing.JTextField("Ready");
        status.setEditable(false);
        frame.add(status, java.awt.BorderLayout.SOUTH);
$(for name in "${dialogs[@]}"; do echo "        new ${name}Dialog(frame).dispose();"; done)
        frame.setSize(1024, 700);
    }
}
EOF_JAVA
}

# large: generated classes.
src=$out/large-src
common_sources "$src"
large_window "$src"
write_main "$src" 'com.nimbra.orbek.corvane.ui.Window.fill(frame);'
build_jar large "$src"

# splash: large's window after a splash window and 3,000 classes of the
# package parts, each made and used once (by Parts0 to Parts5, 500 each).
src=$out/splash-src
common_sources "$src"
large_window "$src"
parts=$src/$package_dir/parts
mkdir -p "$parts"
cat >"$parts/Part.java" <<'EOF_JAVA'
package com.nimbra.orbek.corvane.parts;

abstract class Part {
    abstract int weight();
    abstract String name();
}
EOF_JAVA
# printf, not a here-document: no process per class.
for ((p = 0; p < 3000; ++p)); do
  printf '%s\n' "package com.nimbra.orbek.corvane.parts;" "" "final class Part$p extends Part {" \
    "    private final int[] values = {$p, $((p * 2)), $((p * 3))};" \
    "    @Override int weight() {" "        int sum = 0;" "        for (int value : values) sum += value;" \
    "        return sum + name().length();" "    }" "    @Override String name() { return \"part-$p\"; }" "}" \
    >"$parts/Part$p.java"
done
for ((c = 0; c < 6; ++c)); do
  {
    echo "package com.nimbra.orbek.corvane.parts;"
    echo "final class Parts$c {"
    echo "    private Parts$c() {}"
    echo "    static long load() {"
    echo "        long sum = 0;"
    for ((p = c * 500; p < (c + 1) * 500; ++p)); do echo "        sum += new Part$p().weight();"; done
    echo "        return sum;"
    echo "    }"
    echo "}"
  } >"$parts/Parts$c.java"
done
cat >"$parts/Splash.java" <<'EOF_JAVA'
package com.nimbra.orbek.corvane.parts;

/** The application's own splash window, and what it loads behind it. */
public final class Splash {
    private Splash() {}
    private static javax.swing.JWindow window;

    public static void show() {
        try {
            javax.swing.SwingUtilities.invokeAndWait(() -> {
                window = new javax.swing.JWindow();
                javax.swing.JPanel panel = new javax.swing.JPanel(new java.awt.BorderLayout());
                panel.add(new javax.swing.JLabel("Velmora", javax.swing.SwingConstants.CENTER));
                javax.swing.JProgressBar progress = new javax.swing.JProgressBar();
                progress.setIndeterminate(true);
                panel.add(progress, java.awt.BorderLayout.SOUTH);
                window.setContentPane(panel);
                window.setSize(400, 240);
                window.setLocationRelativeTo(null);
                window.setVisible(true);
            });
        } catch (InterruptedException | java.lang.reflect.InvocationTargetException e) {
            throw new IllegalStateException(e);
        }
    }

    public static long load() {
        return Parts0.load() + Parts1.load() + Parts2.load() + Parts3.load() + Parts4.load() + Parts5.load();
    }

    public static void close() {
        window.dispose();
    }
}
EOF_JAVA
write_main "$src" 'com.nimbra.orbek.corvane.ui.Window.fill(frame);
            com.nimbra.orbek.corvane.parts.Splash.close();' \
  'com.nimbra.orbek.corvane.parts.Splash.show();
        System.out.println("parts: " + com.nimbra.orbek.corvane.parts.Splash.load());'
build_jar splash "$src"
# real: JOSM and the Java libraries it needs, from Debian 13's archive (the
# release whose JOSM runs on JDK 24 and later: Debian 12's sets a
# system-wide security policy at start, which those refuse), fetched by
# apt-get download with an apt state of its own under the cache, checked
# against the archive's signed lists as any download is. Their jars are
# merged into one velmora.jar, as an application is shipped: the first
# jar's entry wins where two have one (JOSM's, then its libraries'), service
# files are joined, and what belonged to each jar alone goes (its manifest,
# signatures, module descriptors, index). MainKt hands over to JOSM's own
# main:
# - JOSM's home (preferences, cache, data; josm.home) is in the launch's data
#   directory, as a user's own. Before the first start it holds the answer
#   to the one dialog that would wait before the main frame: "JOSM may work
#   improperly", about the --add-exports options its own start script gives
#   (one names a package JDK 24 removed, which the runtime then warns
#   about), answered "Continue" with "do not show again";
# - offline (--offline=all): nothing waits on, or changes with, the network;
# - JOSM's own log, on System.err, goes to josm/log in that directory: it
#   warns about what offline leaves out and fonts its Debian package takes
#   from fonts-noto, and the benchmark's check reads standard error for
#   what the runtime says;
# - the window mark is JOSM's main frame (org.openstreetmap.josm.gui.MainFrame)
#   opening, seen by an AWT event listener installed before JOSM's main, not
#   its splash; main then waits for that frame to close, as the runtime's
#   end comes when main returns.
real_release=trixie
real_packages=(josm=0.0.svn19369+dfsg-2 jmapviewer=2.24+dfsg-1 libgettext-commons-java=0.9.8-1)
real_jars=(usr/share/josm/josm.jar usr/share/java/jmapviewer.jar usr/share/java/gettext-commons.jar)
cache=${VELMORA_BENCH_CACHE:-${VELMORA_TEST_CACHE:-/var/cache/velmora-tests}/bench}/real
debs=()
for package in "${real_packages[@]}"; do
  debs+=("$cache/${package%%=*}_${package#*=}_all.deb")
done
missing=0
for deb in "${debs[@]}"; do [ -f "$deb" ] || missing=1; done
if [ "$missing" = 1 ]; then
  apt_state=$cache/apt
  mkdir -p "$apt_state/lists/partial" "$apt_state/cache"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] ${VELMORA_DEBIAN_MIRROR:-http://deb.debian.org/debian} $real_release main" \
    >"$apt_state/sources.list"
  apt_options=(-q -o "Dir::Etc::SourceList=$apt_state/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache" -o Dir::State::status=/dev/null
    -o APT::Sandbox::User=root)
  apt-get "${apt_options[@]}" update >&2
  (cd "$cache" && apt-get "${apt_options[@]}" download "${real_packages[@]}" >&2)
fi
tree=$out/real-debs
mkdir -p "$tree"
for deb in "${debs[@]}"; do
  dpkg-deb -x "$deb" "$tree"
  echo "real: $(basename "$deb")"
done
merged=$out/real-classes
mkdir -p "$merged/META-INF/services"
multi_release=
for jar in "${real_jars[@]}"; do
  jar=$(readlink -f "$tree/$jar")
  services=$(unzip -Z1 "$jar" | grep '^META-INF/services/.' || true)
  if [ -n "$services" ]; then unzip -qq -n "$jar" -x 'META-INF/services/*' -d "$merged"; else unzip -qq -n "$jar" -d "$merged"; fi
  for service in $services; do
    unzip -p "$jar" "$service" >>"$merged/$service"
    echo >>"$merged/$service"
  done
  ! unzip -p "$jar" META-INF/MANIFEST.MF | grep -qi '^Multi-Release: *true' || multi_release=1
done
rm -f "$merged/META-INF/MANIFEST.MF" "$merged/META-INF/INDEX.LIST" "$merged"/META-INF/*.{SF,RSA,DSA,EC}
find "$merged" -name module-info.class -delete
src=$out/real-src
common_sources "$src"
cat >"$src/$package_dir/MainKt.java" <<'EOF_JAVA'
package com.nimbra.orbek.corvane;

import java.awt.AWTEvent;
import java.awt.Toolkit;
import java.awt.event.WindowEvent;
import java.util.concurrent.CountDownLatch;

public final class MainKt {
    private MainKt() {}

    private static final String MAIN_FRAME = "org.openstreetmap.josm.gui.MainFrame";

    public static void main(StartupParameters parameters) {
        Marks.reached("main");
        java.io.File home = new java.io.File(parameters.baseDirectory, "josm");
        home.mkdirs();
        try {
            System.setErr(new java.io.PrintStream(new java.io.FileOutputStream(new java.io.File(home, "log")), true));
        } catch (java.io.IOException e) {
            throw new java.io.UncheckedIOException(e);
        }
        System.setProperty("josm.home", home.getPath());
        java.nio.file.Path preferences = home.toPath().resolve("preferences.xml");
        if (!java.nio.file.Files.exists(preferences)) {
            try {
                java.nio.file.Files.writeString(preferences, String.join("\n",
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                    "<preferences xmlns=\"http://josm.openstreetmap.de/preferences-1.0\" version=\"19369\">",
                    "  <tag key=\"message.sanityCheckFailed\" value=\"false\"/>",
                    "  <tag key=\"message.sanityCheckFailed.value\" value=\"2\"/>",
                    "</preferences>", ""));
            } catch (java.io.IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
        }
        CountDownLatch closed = new CountDownLatch(1);
        Toolkit.getDefaultToolkit().addAWTEventListener(event -> {
            if (!MAIN_FRAME.equals(((WindowEvent) event).getWindow().getClass().getName())) return;
            if (event.getID() == WindowEvent.WINDOW_OPENED) Marks.reached("window");
            if (event.getID() == WindowEvent.WINDOW_CLOSED) closed.countDown();
        }, AWTEvent.WINDOW_EVENT_MASK);
        org.openstreetmap.josm.gui.MainApplication.main(new String[] {"--offline=all"});
        try {
            closed.await();
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
EOF_JAVA
find "$src" -name '*.java' >"$out/real.sources"
"$jdk/bin/javac" --release 17 -encoding UTF-8 -nowarn -cp "$merged" -d "$merged" "@$out/real.sources"
printf 'Corvane-Premium: true\n' >"$out/real.manifest"
[ -z "$multi_release" ] || printf 'Multi-Release: true\n' >>"$out/real.manifest"
mkdir -p "$out/real"
"$jdk/bin/jar" --create --file "$out/real/velmora.jar" --manifest "$out/real.manifest" -C "$merged" .
rm -rf "$tree" "$merged"

echo "classes of its own: small $(unzip -l "$out/small/velmora.jar" | grep -c '\.class$'), large $(unzip -l "$out/large/velmora.jar" | grep -c '\.class$'), splash $(unzip -l "$out/splash/velmora.jar" | grep -c '\.class$'), real $(unzip -l "$out/real/velmora.jar" | grep -c '\.class$')"
